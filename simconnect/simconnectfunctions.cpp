#include "simconnectfunctions.h"

#ifdef _WIN32

#include "winapi.h"

namespace {

template <typename Function>
void resolve(HMODULE library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(library, name)));
}

SimConnectFunctions load()
{
    SimConnectFunctions f;
    // The system's search order: the program's folder first, where the simulator's installer
    // or the user puts it.
    const HMODULE library = LoadLibraryW(L"SimConnect.dll");
    if (!library) {
        f.problem = "SimConnect.dll was not found (error " + std::to_string(GetLastError())
                    + "): copy the one your simulator installed into the bridge's folder";
        return f;
    }
    resolve(library, "SimConnect_Open", f.open);
    resolve(library, "SimConnect_Close", f.close);
    resolve(library, "SimConnect_AddToDataDefinition", f.addToDataDefinition);
    resolve(library, "SimConnect_ClearDataDefinition", f.clearDataDefinition);
    resolve(library, "SimConnect_SubscribeToSystemEvent", f.subscribeToSystemEvent);
    resolve(library, "SimConnect_RequestSystemState", f.requestSystemState);
    resolve(library, "SimConnect_RequestDataOnSimObject", f.requestDataOnSimObject);
    resolve(library, "SimConnect_SetDataOnSimObject", f.setDataOnSimObject);
    resolve(library, "SimConnect_GetNextDispatch", f.getNextDispatch);
    resolve(library, "SimConnect_GetLastSentPacketID", f.getLastSentPacketId);
    resolve(library, "SimConnect_Text", f.text);
    resolve(library, "SimConnect_FlightPlanLoad", f.flightPlanLoad);
    resolve(library, "SimConnect_WeatherSetModeTheme", f.weatherSetModeTheme);
    resolve(library, "SimConnect_WeatherSetModeCustom", f.weatherSetModeCustom);
    resolve(library, "SimConnect_WeatherSetObservation", f.weatherSetObservation);
    resolve(library, "SimConnect_WeatherRequestObservationAtNearestStation", f.weatherRequestObservationAtNearestStation);
    resolve(library, "SimConnect_WeatherCreateStation", f.weatherCreateStation);
    if (!f.open || !f.close || !f.getNextDispatch) {
        f = SimConnectFunctions();
        f.problem = "SimConnect.dll has no SimConnect_Open, SimConnect_Close or SimConnect_GetNextDispatch";
    }
    return f;
}

} // namespace

const SimConnectFunctions &simConnectFunctions()
{
    static const SimConnectFunctions functions = load();
    return functions;
}

#else

const SimConnectFunctions &simConnectFunctions()
{
    static const SimConnectFunctions functions{
        &SimConnect_Open,
        &SimConnect_Close,
        &SimConnect_AddToDataDefinition,
        &SimConnect_ClearDataDefinition,
        &SimConnect_SubscribeToSystemEvent,
        &SimConnect_RequestSystemState,
        &SimConnect_RequestDataOnSimObject,
        &SimConnect_SetDataOnSimObject,
        &SimConnect_GetNextDispatch,
        &SimConnect_GetLastSentPacketID,
        &SimConnect_Text,
        &SimConnect_FlightPlanLoad,
        &SimConnect_WeatherSetModeTheme,
        &SimConnect_WeatherSetModeCustom,
        &SimConnect_WeatherSetObservation,
        &SimConnect_WeatherRequestObservationAtNearestStation,
        &SimConnect_WeatherCreateStation,
        {},
    };
    return functions;
}

#endif
