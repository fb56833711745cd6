#include "simconnectparts.h"

#include "aircraftmodel.h"
#include "simconnect.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QString>
#include <QTextCodec>

#include <optional>

// The SimConnect side's texts and events: system state and system events, texts shown, and
// flight plans loaded.

using namespace simconnectparts;
using simconnectwire::Reader;

namespace {

QString textOf(const std::vector<char> &bytes)
{
    const std::size_t length = strnlen(bytes.data(), bytes.size());
    QTextCodec::ConverterState state;
    const QString utf8 = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.data(), int(length), &state);
    return state.invalidChars == 0 ? utf8 : QString::fromLatin1(bytes.data(), int(length));
}

} // namespace

void SimConnectSide::systemState(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t request = 0;
    std::optional<std::string> name;
    if (!in.word(request) || !in.string(name))
        return;
    const std::string key = lower(name.value_or(std::string()));
    const AircraftState state = m_model.state();
    SIMCONNECT_RECV_SYSTEM_STATE record{};
    record.dwRequestID = request;
    if (key == "sim")
        record.dwInteger = state.simRunning ? 1 : 0;
    else if (key == "dialogmode")
        record.dwInteger = state.inMenu ? 1 : 0;
    else
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    send(client, recordBytes(record, SIMCONNECT_RECV_ID_SYSTEM_STATE));
}

void SimConnectSide::subscribe(Client &client, std::uint32_t packetId, Reader &in)
{
    std::uint32_t event = 0;
    std::optional<std::string> name;
    if (!in.word(event) || !in.string(name))
        return;
    const std::string key = upper(name.value_or(std::string()));
    if (key != "SIM" && key != "PAUSE" && key != "SIMSTART" && key != "SIMSTOP")
        return exception(client, SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED, packetId, 2);
    client.systemEvents[event] = key;
}

void SimConnectSide::announceSimState(bool running)
{
    for (const auto &client : m_clients) {
        for (const auto &[event, name] : client->systemEvents) {
            if (name != "SIM" && name != (running ? "SIMSTART" : "SIMSTOP"))
                continue;
            SIMCONNECT_RECV_EVENT record{};
            record.uGroupID = SIMCONNECT_UNKNOWN_GROUP;
            record.uEventID = event;
            record.dwData = name == "SIM" ? (running ? 1 : 0) : 0;
            send(*client, recordBytes(record, SIMCONNECT_RECV_ID_EVENT));
        }
    }
}

void SimConnectSide::text(Reader &in)
{
    std::uint32_t type = 0, event = 0;
    float seconds = 0;
    std::vector<char> bytes;
    if (!in.word(type) || !in.real(seconds) || !in.word(event) || !in.blob(bytes))
        return;
    m_events({{"event", "text"}, {"text", textOf(bytes)}, {"seconds", double(seconds)}});
}

void SimConnectSide::flightPlan(Client &client, std::uint32_t packetId, Reader &in)
{
    std::optional<std::string> path;
    if (!in.string(path))
        return;
    // The extension may be left out, as with the real call.
    const QString given = QString::fromStdString(path.value_or(std::string()));
    for (const QString &candidate : {given, given + QStringLiteral(".pln"), given + QStringLiteral(".PLN")}) {
        if (!given.isEmpty() && QFileInfo(candidate).isFile()) {
            m_events({{"event", "flight-plan"}, {"path", given}});
            return;
        }
    }
    exception(client, SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED, packetId, 1);
}
