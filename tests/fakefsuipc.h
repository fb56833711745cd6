#pragma once

#include "fsuipcexchange.h"
#include "fsuipcipc.h"
#include "fsuipcrequest.h"
#include "littleendian.h"
#include "newweather.h"
#include "winapi.h"
#include "windowhost.h"

#include <QByteArray>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

template <typename T>
QByteArray le(T value)
{
    aviation::LittleEndian<T> bytes;
    bytes.set(value);
    return QByteArray(reinterpret_cast<const char *>(&bytes), int(sizeof bytes));
}

// FSUIPC as far as the link can tell, in this process: a window that takes the exchange as the
// stand-ins do (FsuipcExchange, the block let go after each) and carries the requests out on a
// flat 64 KiB offset space. It keeps what it was sent, moves its weather counter as told once
// a weather record arrives, and can be told to misbehave.
class FakeFsuipc
{
public:
    using Request = fsuipcrequest::Request;
    using Batch = fsuipcrequest::Batch;

    // What the window does with an exchange: the stand-in's `fsuipc answer|silent|bad`, or
    // the window gone.
    enum class Mode {
        Answer, // carries the batch out and answers 1
        Silent, // never answers
        Bad,    // answers 0 and carries nothing out
        Gone,   // the window is destroyed
    };
    // Damage done to the index-th request of every answered block, after carrying it out.
    enum class Damage { None, UnknownKind, HugeSize, LargerSize, ForeignReference, NoTerminator };

    static constexpr std::uint32_t kServerVersion = 0x49300000;
    static constexpr std::uint32_t kWeatherArea = 0xC800;
    static constexpr std::uint32_t kWeatherCounter = 0xC824;
    static constexpr std::uint32_t kLibraryVersion = 0x330A;

    explicit FakeFsuipc(std::uint32_t simVersionWord = 0xFADE0008, quint8 build = 3)
        : m_space(0x10000, '\0')
    {
        put32(0x3304, kServerVersion);
        put32(0x3308, simVersionWord);
        putBytes(0x3124, le<quint8>(build));
    }
    ~FakeFsuipc() { stop(); }
    FakeFsuipc(const FakeFsuipc &) = delete;
    FakeFsuipc &operator=(const FakeFsuipc &) = delete;

    // The link's waits against this window: generous, as a loaded machine may be slow to answer;
    // only a silent window uses them up.
    static FsuipcIpc::Timing answeringTiming()
    {
        FsuipcIpc::Timing timing;
        timing.sendTimeoutMs = 10000;
        timing.tries = 3;
        timing.retryPauseMs = 1;
        timing.versionPauseMs = 1;
        return timing;
    }

    bool start(const std::wstring &windowClass = L"UIPCMAIN")
    {
        return m_host.create(windowClass, [this](UINT message, WPARAM wParam, LPARAM) {
            return onMessage(message, wParam);
        });
    }
    void stop() { m_host.destroy(); }

    void setMode(Mode mode)
    {
        m_mode = mode;
        if (mode == Mode::Gone)
            stop();
    }
    void setDamage(Damage damage, int index)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_damage = damage;
        m_damagedIndex = index;
    }
    // Reads come back as zeros for that many exchanges, as from a relay still waiting for its server.
    void answerZerosFor(int exchanges)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_zeroExchanges = exchanges;
    }

    void putBytes(std::uint32_t offset, const QByteArray &bytes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_space.replace(int(offset), bytes.size(), bytes);
    }
    void put32(std::uint32_t offset, std::uint32_t value) { putBytes(offset, le<quint32>(value)); }
    QByteArray bytesAt(std::uint32_t offset, int size) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_space.mid(int(offset), size);
    }

    // The nth message from now (1: the next) is served and then left unanswered until release().
    void holdMessage(int nth)
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        m_holdCountdown = nth;
        m_released = false;
    }
    bool holding() const
    {
        std::lock_guard<std::mutex> lock(m_holdMutex);
        return m_held;
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_holdMutex);
            m_released = true;
        }
        m_holdChanged.notify_all();
    }

    quint32 counter() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counter;
    }
    void setCounter(quint32 counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_counter = counter;
    }
    // After a weather record arrives the counter moves on the nth read of it; 0 moves it at
    // once, -1 never.
    void setCounterMovesOnPoll(int poll)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_movesOnPoll = poll;
        m_waitingRecord = false;
    }

    // Every batch that reached the offsets, up to its first request that could not be walked;
    // a read's bytes are what the block held for it after the exchange.
    QVector<Batch> batches() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_batches;
    }
    void clearBatches()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_batches.clear();
    }
    // Each block as it arrived, from its start to its terminator included.
    QVector<QByteArray> blocks() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocks;
    }
    QStringList blockNames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blockNames;
    }
    QVector<ATOM> atoms() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_atoms;
    }
    QVector<std::uint32_t> lastRequestPositions() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_positions;
    }
    int sends() const { return m_sends; }
    std::uint16_t libraryVersion() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_libraryVersion;
    }

private:
    std::optional<LRESULT> onMessage(UINT message, WPARAM wParam)
    {
        ++m_sends;
        const Mode mode = m_mode.load();
        if (mode == Mode::Silent)
            return std::nullopt;
        if (!m_exchange.isExchange(message))
            return 0;
        std::wstring name;
        if (!FsuipcExchange::blockNameOf(static_cast<ATOM>(wParam), name))
            return 0;
        unsigned char *block = m_exchange.map(name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_atoms.append(static_cast<ATOM>(wParam));
            m_blockNames.append(QString::fromStdWString(name));
            if (block)
                serve(block, mode == Mode::Answer);
        }
        m_exchange.done();
        holdIfAsked();
        return block && mode == Mode::Answer ? 1 : 0;
    }

    void holdIfAsked()
    {
        std::unique_lock<std::mutex> lock(m_holdMutex);
        if (m_holdCountdown == 0 || --m_holdCountdown != 0)
            return;
        m_held = true;
        m_holdChanged.wait(lock, [this] { return m_released; });
        m_held = false;
    }

    // Records the batch, up to the first request it cannot walk; a refusing FSUIPC leaves the
    // block and its offsets alone.
    void serve(unsigned char *block, bool carryOut)
    {
        std::uint32_t end = 0;
        FsuipcExchange::walk(block, m_walked, end);
        m_positions.clear();
        for (const FsuipcExchange::Request &walked : m_walked)
            m_positions.append(walked.at);
        m_blocks.append(QByteArray(reinterpret_cast<const char *>(block),
                                   int(std::min(end + 4, FsuipcExchange::kBlockSize))));

        const bool zeros = carryOut && m_zeroExchanges > 0;
        if (zeros)
            --m_zeroExchanges;
        Batch batch;
        for (const FsuipcExchange::Request &walked : m_walked) {
            unsigned char *data = block + walked.data;
            const bool write = walked.kind == FsuipcExchange::kWriteRequest;
            if (carryOut && !write) {
                onRead(walked.offset);
                std::memset(data, 0, walked.size);
                if (!zeros)
                    std::memcpy(data, m_space.constData() + walked.offset, walked.size);
            } else if (carryOut && walked.offset == kLibraryVersion && walked.size == 2) {
                // Taken note of, but the check pattern stays readable in the same place.
                std::memcpy(&m_libraryVersion, data, 2);
            } else if (carryOut) {
                std::memcpy(m_space.data() + walked.offset, data, walked.size);
                if (walked.offset == kWeatherArea && walked.size == NewWeather::Size)
                    onWeatherRecord();
            }
            batch.push_back({write, walked.offset, fsuipcrequest::Bytes(data, data + walked.size)});
        }
        m_batches << batch;
        if (carryOut)
            damage(block, end);
    }

    void onWeatherRecord()
    {
        m_pollsSinceRecord = 0;
        m_waitingRecord = true;
        if (m_movesOnPoll == 0)
            takeRecord();
    }

    void onRead(std::uint32_t offset)
    {
        if (offset == kWeatherCounter && m_waitingRecord && ++m_pollsSinceRecord == m_movesOnPoll)
            takeRecord();
        // A record's time stamp lands on the counter; reads see FSUIPC's own value.
        m_space.replace(int(kWeatherCounter), 4, le<quint32>(m_counter));
    }

    void takeRecord()
    {
        ++m_counter;
        m_waitingRecord = false;
    }

    void damage(unsigned char *block, std::uint32_t end)
    {
        if (m_damage == Damage::NoTerminator) {
            const unsigned char emptyWrite[12] = {2};
            for (std::uint32_t at = end; at < FsuipcIpc::kBlockSize; ++at)
                block[at] = emptyWrite[(at - end) % 12];
            return;
        }
        if (m_damage == Damage::None || m_damagedIndex >= m_positions.size())
            return;
        unsigned char *request = block + m_positions[m_damagedIndex];
        switch (m_damage) {
        case Damage::UnknownKind:
            put32At(request, 7);
            break;
        case Damage::HugeSize:
            put32At(request + 8, 0xFFFFFFF0);
            break;
        case Damage::LargerSize:
            put32At(request + 8, get32At(request + 8) + 4);
            break;
        case Damage::ForeignReference:
            put32At(request + 12, 0x7FFF);
            break;
        default:
            break;
        }
    }

    static std::uint32_t get32At(const unsigned char *at)
    {
        std::uint32_t value = 0;
        std::memcpy(&value, at, 4);
        return value;
    }
    static void put32At(unsigned char *at, std::uint32_t value) { std::memcpy(at, &value, 4); }

    mutable std::mutex m_mutex;
    QByteArray m_space;
    std::atomic<Mode> m_mode{Mode::Answer};
    std::atomic<int> m_sends{0};
    QVector<Batch> m_batches;
    QVector<QByteArray> m_blocks;
    QStringList m_blockNames;
    QVector<ATOM> m_atoms;
    QVector<std::uint32_t> m_positions;
    std::vector<FsuipcExchange::Request> m_walked;
    Damage m_damage = Damage::None;
    int m_damagedIndex = 0;
    int m_zeroExchanges = 0;
    std::uint16_t m_libraryVersion = 0;
    quint32 m_counter = 500;
    int m_movesOnPoll = 0;
    int m_pollsSinceRecord = 0;
    bool m_waitingRecord = false;
    mutable std::mutex m_holdMutex;
    std::condition_variable m_holdChanged;
    int m_holdCountdown = 0;
    bool m_held = false;
    bool m_released = false;
    FsuipcExchange m_exchange{FsuipcExchange::Mapping::PerExchange};
    // Last, so its thread is gone before anything its handler uses.
    platform::WindowHost m_host;
};
