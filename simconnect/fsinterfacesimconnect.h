#pragma once

#include "fsinterfacebase.h"

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "simconnectclient.h"

#include <QString>

#include <memory>
#include <string>

// The simulator reached through SimConnect. Thread safe through the contract's lock, which
// PumpMessagesNow takes too. Messages are read only while an operation pumps for its answer.
class FsInterfaceSimConnect : public FsInterfaceBase
{
    Q_OBJECT

public:
    explicit FsInterfaceSimConnect(QObject *parent = nullptr);
    // Over other calls than the library's, for tests.
    explicit FsInterfaceSimConnect(std::unique_ptr<SimConnectCalls> calls, QObject *parent = nullptr);
    ~FsInterfaceSimConnect() override;

    // Reads what the simulator sent since the last operation (the composite's METAR path).
    int PumpMessagesNow();

protected:
    // On a link already open, answers at once unless the simulator has quit meanwhile; else
    // opens, waits (bounded) for the simulator's open message, registers; 0 or 1.
    int doConnect() override;
    // Closes the connection.
    int doDisconnect() override;
    int doSetWeatherModeCustom() override;
    int doGetFsType(int &fsType, QString &fsName) override;
    int doGetInterfaceType(int &interfaceType, QString &interfaceName) override;
    // A text of 1024 bytes or more is cut to 1023.
    int doShowText(const std::string &text, int seconds) override;
    // 19 when the simulator says it is not running, 8 without an answer.
    int doRequestAircraft(aviation::structs::AircraftData &aircraft) override;
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &payload) override;
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &payload) override;
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &fuel) override;
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &fuel) override;
    // 8, sending nothing, for a METAR of 1024 characters or more; 8 when the simulator refuses it.
    int doSetWeatherMetar(const QString &metar) override;
    // 8 when the simulator refuses the theme.
    int doSetWeatherTheme(const std::string &themeName) override;
    int doRequestWeatherObservation(QString &metar, double latitude, double longitude) override;
    int doCreateWeatherStation(const char *icao, const char *name, float latitude, float longitude,
                               float altitude) override;
    // 200 without a radio answer.
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &radios) override;
    int doLoadFlightPlan(const QString &path) override;

private:
    // The caller holds operationMutex(). A state check also stops at the "running" answer.
    int PumpMessages(bool stateCheck = false);
    // The next message; an exception's text and the open texts are kept whoever reads them.
    SimConnectClient::Dispatched dispatch();
    // Until the simulator's open message, or the bound; true when it came.
    bool awaitOpen();
    // Reads what waits, without waiting; true when the simulator has ended the connection.
    bool quitWaiting();
    // Logs and keeps what a dispatch found, as every reader of messages does.
    void takeMessage(const SimConnectClient::Dispatched &dispatched);
    enum class Verdict { Taken, Refused, Unanswered };
    // What the simulator made of the call that went out as packet sendId: a barrier request
    // follows it, and its answer (Taken) or the call's exception (Refused) ends the wait, else
    // the bound (Unanswered, logged naming `what`). Other exceptions are logged and passed
    // over; answers met meanwhile are kept.
    Verdict awaitVerdict(DWORD sendId, const char *what);
    // False, saying so once per object, when the simulator takes no weather through SimConnect.
    bool weatherAllowed();
    void logRequest(const char *what);

    SimConnectClient m_client;
    aviation::structs::AircraftData m_lastAircraft;
    aviation::structs::AircraftFuel m_lastFuel;
    aviation::structs::AircraftPayload m_lastPayload;
    aviation::structs::AircraftRadios m_lastRadios;
    simconnectdata::OpenTexts m_open;
    std::wstring m_lastException; // what a failed call reports
    int m_simStateCheck = 0;
    bool m_noWeatherLogged = false;
    bool m_libraryProblemLogged = false;
};
