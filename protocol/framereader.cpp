#include "framereader.h"

#include <algorithm>
#include <cstring>

namespace {

// A header field as a decimal number; anything that is not one counts as 0.
long long headerNumber(const char *begin, const char *end)
{
    const char *p = begin;
    // Leading blanks are skipped, as the C conversion the clients' numbers were written for does.
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (p == end)
        return 0;
    long long value = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + (*p - '0');
        if (value > 0xFFFFFFFFLL)
            return 0;
    }
    return negative ? -value : value;
}

const char *find(const char *begin, const char *end, char c)
{
    return static_cast<const char *>(std::memchr(begin, c, static_cast<size_t>(end - begin)));
}

} // namespace

FrameReader::FrameReader(qsizetype maxPayload)
    : m_maxPayload(std::clamp<qsizetype>(maxPayload, 0, FsbMessage::kMaxLength))
{
}

void FrameReader::feed(const QByteArray &bytes)
{
    if (!bytes.isEmpty())
        m_input.push_back(bytes);
}

qsizetype FrameReader::heldBytes() const
{
    qsizetype held = m_payload.capacity() - m_inputPos;
    for (const QByteArray &chunk : m_input)
        held += chunk.size();
    return held;
}

bool FrameReader::next(FrameEvent &event)
{
    event = FrameEvent();
    while (!m_input.empty()) {
        const QByteArray &chunk = m_input.front();
        const char *data = chunk.constData() + m_inputPos;
        const char *end = chunk.constData() + chunk.size();
        bool produced = false;
        while (!produced && data < end) {
            switch (m_state) {
            case State::Seek:
                produced = readSeek(data, end, event);
                break;
            case State::Header:
                produced = readHeader(data, end, event);
                break;
            case State::Payload:
                produced = readPayload(data, end, event);
                break;
            }
        }
        if (data == end) {
            m_input.pop_front();
            m_inputPos = 0;
        } else {
            m_inputPos = data - chunk.constData();
        }
        if (produced)
            return true;
    }
    return false;
}

bool FrameReader::readSeek(const char *&data, const char *end, FrameEvent &event)
{
    const char *mark = find(data, end, '@');
    if (!mark) {
        data = end;
        // Line ends or padding behind a whole message are no broken message; anything else
        // without a start mark is reported, as the log has always shown it.
        if (m_afterMessage)
            return false;
        event.kind = FrameEvent::WrongMessage;
        return true;
    }
    m_afterMessage = false;
    data = mark + 1;
    m_state = State::Header;
    m_headerFill = 0;
    return false;
}

bool FrameReader::readHeader(const char *&data, const char *end, FrameEvent &event)
{
    const int taken = static_cast<int>(std::min<qsizetype>(kHeaderBlock - m_headerFill, end - data));
    std::memcpy(m_header + m_headerFill, data, static_cast<size_t>(taken));
    m_headerFill += taken;
    data += taken;
    if (m_headerFill < kHeaderBlock)
        return false;

    const char *headerEnd = m_header + kHeaderBlock;
    const char *first = find(m_header, headerEnd, ';');
    const char *second = first ? find(first + 1, headerEnd, ';') : nullptr;
    if (!second) {
        rejectHeader(event);
        return true;
    }
    const char *third = find(second + 1, headerEnd, ';');
    const long long length = headerNumber(second + 1, third ? third : headerEnd);
    if (length < 0) {
        rejectHeader(event);
        return true;
    }
    if (length > m_maxPayload) {
        rejectHeader(event);
        event.kind = FrameEvent::TooLarge;
        return true;
    }
    m_command = static_cast<int>(headerNumber(m_header, first) & 0xFF);
    m_messageId = static_cast<int>(headerNumber(first + 1, second) & 0xFF);
    m_idField.assign(first + 1, second);
    m_length = static_cast<qsizetype>(length);
    // The last payload's buffer serves again once its message is gone: it saves an allocation
    // and the kernel's page faults on every large message.
    if (m_payload.isDetached() && m_payload.capacity() <= kSpareCapacity)
        m_payload.resize(0);
    else
        dropPayload();
    m_state = State::Payload;
    if (m_length == 0) {
        completeMessage(event);
        return true;
    }
    return false;
}

bool FrameReader::readPayload(const char *&data, const char *end, FrameEvent &event)
{
    const qsizetype taken = std::min<qsizetype>(m_length - m_payload.size(), end - data);
    // Grow with what has arrived (at most doubling), never to the announced length up front.
    const qsizetype needed = m_payload.size() + taken;
    if (needed > m_payload.capacity()) {
        const qsizetype grown = std::min<qsizetype>(m_length, std::max<qsizetype>(needed, 2 * m_payload.size()));
        // Under a tight gate, room for what came is enough.
        if (!reservePayload(grown) && !reservePayload(needed)) {
            event.kind = FrameEvent::OverBudget;
            return true;
        }
    }
    m_payload.append(data, static_cast<int>(taken));
    data += taken;
    if (m_payload.size() < m_length)
        return false;
    completeMessage(event);
    return true;
}

void FrameReader::completeMessage(FrameEvent &event)
{
    event.kind = FrameEvent::Message;
    event.message = FsbMessage(static_cast<quint8>(m_command), static_cast<quint8>(m_messageId), m_payload);
    // A large buffer goes with its message, so its memory is freed once the message is.
    if (m_payload.capacity() > kSpareCapacity)
        dropPayload();
    event.idField = std::move(m_idField);
    m_idField.clear();
    m_state = State::Seek;
    m_afterMessage = true;
}

void FrameReader::rejectHeader(FrameEvent &event)
{
    event.kind = FrameEvent::WrongMessage;
    m_state = State::Seek;
    // Resynchronise inside the rejected block: the next message's '@' may stand there.
    if (const char *mark = find(m_header, m_header + kHeaderBlock, '@')) {
        m_headerFill = static_cast<int>(m_header + kHeaderBlock - (mark + 1));
        std::memmove(m_header, mark + 1, static_cast<size_t>(m_headerFill));
        m_state = State::Header;
    }
}

bool FrameReader::reservePayload(qsizetype capacity)
{
    const qsizetype before = m_payload.capacity();
    if (m_gate && !m_gate(capacity - before))
        return false;
    m_payload.reserve(static_cast<int>(capacity));
    // Told what the buffer really took, should it differ from what was asked.
    if (m_gate && m_payload.capacity() != capacity)
        m_gate(m_payload.capacity() - capacity);
    return true;
}

void FrameReader::dropPayload()
{
    const qsizetype before = m_payload.capacity();
    m_payload = QByteArray();
    if (m_gate && before != 0)
        m_gate(-before);
}
