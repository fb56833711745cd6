#pragma once

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "simconnect.h"
#include "simconnectconversions.h"

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <variant>

// The SimConnect calls the client makes, one to one, so that a test can stand in for the library.
class SimConnectCalls
{
public:
    virtual ~SimConnectCalls() = default;

    virtual HRESULT open(HANDLE *handle, const char *name, HWND window, DWORD userEvent,
                         HANDLE eventHandle, DWORD configIndex) = 0;
    virtual HRESULT close(HANDLE handle) = 0;
    virtual HRESULT addToDataDefinition(HANDLE handle, DWORD definition, const char *datum,
                                        const char *unit, SIMCONNECT_DATATYPE type, float epsilon,
                                        DWORD datumId) = 0;
    virtual HRESULT clearDataDefinition(HANDLE handle, DWORD definition) = 0;
    virtual HRESULT subscribeToSystemEvent(HANDLE handle, DWORD event, const char *name) = 0;
    virtual HRESULT requestSystemState(HANDLE handle, DWORD request, const char *state) = 0;
    virtual HRESULT requestDataOnSimObject(HANDLE handle, DWORD request, DWORD definition,
                                           SIMCONNECT_OBJECT_ID object, SIMCONNECT_PERIOD period) = 0;
    virtual HRESULT setDataOnSimObject(HANDLE handle, DWORD definition, SIMCONNECT_OBJECT_ID object,
                                       SIMCONNECT_DATA_SET_FLAG flags, DWORD arrayCount,
                                       DWORD unitSize, void *data) = 0;
    virtual HRESULT getNextDispatch(HANDLE handle, SIMCONNECT_RECV **record, DWORD *size) = 0;
    virtual HRESULT getLastSentPacketId(HANDLE handle, DWORD *id) = 0;
    virtual HRESULT text(HANDLE handle, SIMCONNECT_TEXT_TYPE type, float seconds, DWORD event,
                         DWORD unitSize, void *data) = 0;
    virtual HRESULT flightPlanLoad(HANDLE handle, const char *path) = 0;
    virtual HRESULT weatherSetModeTheme(HANDLE handle, const char *theme) = 0;
    virtual HRESULT weatherSetModeCustom(HANDLE handle) = 0;
    virtual HRESULT weatherSetObservation(HANDLE handle, DWORD seconds, const char *metar) = 0;
    virtual HRESULT weatherRequestObservationAtNearestStation(HANDLE handle, DWORD request,
                                                              float latitude, float longitude) = 0;
    virtual HRESULT weatherCreateStation(HANDLE handle, DWORD request, const char *icao,
                                         const char *name, float latitude, float longitude,
                                         float altitude) = 0;
    // The wait on the event given to open, which the library signals when a message waits; a
    // Win32 call, here so that a test can answer it at once. True when signalled.
    virtual bool waitForSignal(HANDLE event, DWORD timeoutMs) = 0;
    // Why the library cannot be called at all (none installed); empty when it can.
    virtual std::string libraryProblem() const { return {}; }
};

// The calls as the SimConnect library makes them.
class SimConnectLibrary : public SimConnectCalls
{
public:
    HRESULT open(HANDLE *handle, const char *name, HWND window, DWORD userEvent, HANDLE eventHandle,
                 DWORD configIndex) override;
    HRESULT close(HANDLE handle) override;
    HRESULT addToDataDefinition(HANDLE handle, DWORD definition, const char *datum, const char *unit,
                                SIMCONNECT_DATATYPE type, float epsilon, DWORD datumId) override;
    HRESULT clearDataDefinition(HANDLE handle, DWORD definition) override;
    HRESULT subscribeToSystemEvent(HANDLE handle, DWORD event, const char *name) override;
    HRESULT requestSystemState(HANDLE handle, DWORD request, const char *state) override;
    HRESULT requestDataOnSimObject(HANDLE handle, DWORD request, DWORD definition,
                                   SIMCONNECT_OBJECT_ID object, SIMCONNECT_PERIOD period) override;
    HRESULT setDataOnSimObject(HANDLE handle, DWORD definition, SIMCONNECT_OBJECT_ID object,
                               SIMCONNECT_DATA_SET_FLAG flags, DWORD arrayCount, DWORD unitSize,
                               void *data) override;
    HRESULT getNextDispatch(HANDLE handle, SIMCONNECT_RECV **record, DWORD *size) override;
    HRESULT getLastSentPacketId(HANDLE handle, DWORD *id) override;
    HRESULT text(HANDLE handle, SIMCONNECT_TEXT_TYPE type, float seconds, DWORD event,
                 DWORD unitSize, void *data) override;
    HRESULT flightPlanLoad(HANDLE handle, const char *path) override;
    HRESULT weatherSetModeTheme(HANDLE handle, const char *theme) override;
    HRESULT weatherSetModeCustom(HANDLE handle) override;
    HRESULT weatherSetObservation(HANDLE handle, DWORD seconds, const char *metar) override;
    HRESULT weatherRequestObservationAtNearestStation(HANDLE handle, DWORD request, float latitude,
                                                      float longitude) override;
    HRESULT weatherCreateStation(HANDLE handle, DWORD request, const char *icao, const char *name,
                                 float latitude, float longitude, float altitude) override;
    bool waitForSignal(HANDLE event, DWORD timeoutMs) override;
    std::string libraryProblem() const override;
};

// A refusal the simulator sent: its text and the packet it refused.
struct SimConnectException
{
    std::wstring text;
    DWORD sendId = 0;
};

// One SimConnect connection; each message it reads is handed back with what it carried. Not
// thread safe: its owner serialises every use. Before the first successful Open, and after Close, every call
// answers E_FAIL (DispatchNext: NoMessage) without reaching the library.
class SimConnectClient
{
public:
    // What DispatchNext found; the pump and the operations test these numbers.
    enum Message : int {
        NoMessage = 0, // nothing waiting, or nothing to act on
        Exception = 1,
        Opened = 2,
        AircraftAnswer = 3,
        FuelAnswer = 4,
        PayloadAnswer = 5,
        RadioAnswer = 6,
        ObservationAnswer = 7,
        SimNotRunning = 8,
        // The state answer saying the simulator runs: final too, so the state check does not
        // pump on for half a second waiting for nothing.
        SimRunning = 9,
        // The simulator has ended the connection.
        Quit = 10,
        // The answer to a barrier request; carries its request id.
        BarrierAnswer = 11,
    };

    // A barrier's answer: its request id names which barrier it ends.
    struct Barrier
    {
        DWORD requestId = 0;
    };

    // What one DispatchNext found. value holds what the message carried, by its kind: the
    // exception, the open texts, the record of an answer, an observation's METAR; nothing
    // for the others.
    struct Dispatched
    {
        Message message = NoMessage;
        std::variant<std::monostate, SimConnectException, simconnectdata::OpenTexts,
                     aviation::structs::AircraftData, aviation::structs::AircraftFuel,
                     aviation::structs::AircraftPayload, aviation::structs::AircraftRadios, std::wstring,
                     Barrier>
            value;

        // What it carried as T; null when it carried something else.
        template <typename T>
        const T *get() const { return std::get_if<T>(&value); }
    };

    enum Request : DWORD {
        AircraftRequest = 0,
        FuelRequest = 1,
        PayloadRequest = 2,
        ObservationRequest = 5,
        StationRequest = 7,
        RadioRequest = 9,
        SimStateRequest = 10,
        // Barrier requests take ids from here on, one more each time, so that a late answer
        // to an earlier barrier is not taken for the current one's.
        FirstBarrierRequest = 0x1000,
    };
    static constexpr DWORD kBarrierRequestIds = 0x1000;

    enum Definition : DWORD {
        AircraftDefinition = 0,
        FuelDefinition = 1,
        FuelWriteDefinition = 2,
        PayloadDefinition = 3,
        PayloadWeightDefinition = 5,
        RadioDefinition = 7,
    };

    enum ClientEvent : DWORD {
        SimEvent = 0,
        SimStopEvent = 1,
        SimStartEvent = 2,
        TextEvent = 3,
        PauseEvent = 5,
    };

    explicit SimConnectClient(std::unique_ptr<SimConnectCalls> calls);
    ~SimConnectClient();

    SimConnectClient(const SimConnectClient &) = delete;
    SimConnectClient &operator=(const SimConnectClient &) = delete;

    bool isOpen() const { return m_opened; }
    std::string libraryProblem() const;

    HRESULT Open();
    // 0 when nothing is open.
    HRESULT Close();
    DWORD LastSentPacketId();
    // The four event subscriptions; the last one's result. Each data definition is made on its
    // first use in this session: over a hundred calls a status command does not need.
    HRESULT Init();
    void RequestSimState();
    // A system-state request the simulator always answers; the request id its answer will
    // carry, 0 when nothing is open. SimConnect handles a client's calls in order, so once it
    // has answered, every call made before it has been handled (and refused, if it was).
    DWORD RequestBarrier();
    void RequestAircraftData();
    void RequestFuelData();
    void RequestPayloadData();
    void RequestRadioData();
    // The text is cut to 1023 bytes.
    HRESULT ShowText(const std::string &text, int seconds);
    HRESULT LoadFlightPlan(const std::string &utf8Path);
    // Fetches one message, without waiting.
    Dispatched DispatchNext();
    // Up to timeout for a message to be waiting, on the event the library signals; at once
    // after a DispatchNext that found one, since more may wait. False on time-out or when
    // nothing is open.
    bool WaitForDispatch(std::chrono::milliseconds timeout);

    HRESULT SetFuelLevels(std::array<double, 11> levels);
    // Definition 5 for station n, its weight set, the definition cleared; stops at an E_FAIL.
    HRESULT SetPayloadWeight(int station, double pounds);

    HRESULT WeatherSetModeTheme(const char *themeName);
    HRESULT WeatherSetModeCustom();
    HRESULT WeatherSetObservation(const std::string &metarBytes);
    HRESULT WeatherRequestObservation(float latitude, float longitude);
    HRESULT WeatherCreateStation(const char *icao, const char *name, float latitude,
                                 float longitude, float altitude);

private:
    Dispatched readObjectData(const unsigned char *record, std::size_t size);
    void addDatum(DWORD definition, const char *datum, const char *unit, SIMCONNECT_DATATYPE type);
    // Makes the definition, once a session.
    void define(Definition definition);

    std::unique_ptr<SimConnectCalls> m_calls;
    HANDLE m_handle = nullptr;
    // Signalled by the library when a message waits (auto-reset); lives as long as the client.
    HANDLE m_event = nullptr;
    bool m_opened = false;
    // The definitions made since the open, one bit each.
    unsigned m_defined = 0;
    // Each answer updates the one before: the landing rate needs the last airborne sample.
    aviation::structs::AircraftData m_aircraft;
    aviation::structs::AircraftRadios m_radios;
    double m_lastAirborneVs = 0; // feet per minute
    DWORD m_barriers = 0; // barrier requests made
};
