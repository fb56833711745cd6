#pragma once

#include "fsbmessage.h"

#include <QByteArray>

#include <deque>
#include <functional>
#include <string>

// One thing the reader found in the stream: a whole message or a header it had to reject.
// TooLarge is a header announcing more than the reader's limit: rejected as a wrong one is,
// and a peer that sends one is not to be read any further. OverBudget: the gate refused the
// payload buffer room for the bytes that came; they stay unread.
struct FrameEvent
{
    enum Kind { Message, WrongMessage, TooLarge, OverBudget };

    Kind kind = Message;
    FsbMessage message;
    // The id field of the header exactly as received ("0002"), for the trace line.
    std::string idField;
};

// Turns the bytes of one connection, in whatever pieces they arrive, into framed messages.
// Never blocks and never reserves an announced length: what it holds grows only with the
// bytes fed to it. Bytes before '@' are skipped, silently when they follow a whole message;
// a rejected header resynchronises on the next '@'. Not thread safe: one reader per connection, used on that connection's thread.
class FrameReader
{
public:
    static constexpr int kHeaderBlock = 19; // the header after '@'
    static constexpr qsizetype kSpareCapacity = 1024 * 1024;

    // Payloads up to maxPayload bytes (never more than a header can announce) are read.
    explicit FrameReader(qsizetype maxPayload = FsbMessage::kMaxLength);

    // Asked before the payload buffer grows, with the growth in bytes (it may refuse), and told
    // when the buffer shrinks (a negative change, always accepted).
    using Gate = std::function<bool(qsizetype change)>;
    void setGate(Gate gate) { m_gate = std::move(gate); }

    // Keeps a reference to the bytes (no copy); they are read by next().
    void feed(const QByteArray &bytes);
    void feed(const char *data, qsizetype size) { feed(QByteArray(data, static_cast<int>(size))); }

    // Takes the next event in stream order; false when more bytes are needed.
    // Whatever `event` held before is released first, so its payload buffer can serve again.
    bool next(FrameEvent &event);

    // Once next() has answered false: a message has begun (its '@' was seen) but is not whole.
    bool hasIncompleteMessage() const { return m_state != State::Seek; }

    // Memory held now: bytes not yet read and the buffer of the message in progress, which
    // never outgrows the limit.
    qsizetype heldBytes() const;

private:
    enum class State { Seek, Header, Payload };

    // Each consumes from [data, end) and returns true when it has produced an event.
    bool readSeek(const char *&data, const char *end, FrameEvent &event);
    bool readHeader(const char *&data, const char *end, FrameEvent &event);
    bool readPayload(const char *&data, const char *end, FrameEvent &event);
    void completeMessage(FrameEvent &event);
    void rejectHeader(FrameEvent &event);
    // Grows the payload buffer to `capacity` if the gate allows it.
    bool reservePayload(qsizetype capacity);
    // Lets go of the payload buffer, telling the gate.
    void dropPayload();

    qsizetype m_maxPayload;
    std::deque<QByteArray> m_input;
    qsizetype m_inputPos = 0;

    State m_state = State::Seek;
    // A whole message was the last thing read: what follows until the next '@' is leftovers.
    bool m_afterMessage = false;
    char m_header[kHeaderBlock] = {};
    int m_headerFill = 0;
    int m_command = 0;
    int m_messageId = 0;
    qsizetype m_length = 0;
    std::string m_idField;
    QByteArray m_payload;
    Gate m_gate;
};
