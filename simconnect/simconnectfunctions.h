#pragma once

#include "simconnect.h"

#include <string>

// The SimConnect calls the bridge makes, as one table. On Windows they come from the
// simulator's SimConnect.dll, loaded at first use, so one program works with whichever
// SimConnect the user's simulator installed; elsewhere from the library linked in.
struct SimConnectFunctions
{
    decltype(&SimConnect_Open) open = nullptr;
    decltype(&SimConnect_Close) close = nullptr;
    decltype(&SimConnect_AddToDataDefinition) addToDataDefinition = nullptr;
    decltype(&SimConnect_ClearDataDefinition) clearDataDefinition = nullptr;
    decltype(&SimConnect_SubscribeToSystemEvent) subscribeToSystemEvent = nullptr;
    decltype(&SimConnect_RequestSystemState) requestSystemState = nullptr;
    decltype(&SimConnect_RequestDataOnSimObject) requestDataOnSimObject = nullptr;
    decltype(&SimConnect_SetDataOnSimObject) setDataOnSimObject = nullptr;
    decltype(&SimConnect_GetNextDispatch) getNextDispatch = nullptr;
    decltype(&SimConnect_GetLastSentPacketID) getLastSentPacketId = nullptr;
    decltype(&SimConnect_Text) text = nullptr;
    decltype(&SimConnect_FlightPlanLoad) flightPlanLoad = nullptr;
    decltype(&SimConnect_WeatherSetModeTheme) weatherSetModeTheme = nullptr;
    decltype(&SimConnect_WeatherSetModeCustom) weatherSetModeCustom = nullptr;
    decltype(&SimConnect_WeatherSetObservation) weatherSetObservation = nullptr;
    decltype(&SimConnect_WeatherRequestObservationAtNearestStation) weatherRequestObservationAtNearestStation = nullptr;
    decltype(&SimConnect_WeatherCreateStation) weatherCreateStation = nullptr;

    // Empty when the calls are there; else why not, for the log. A call the library lacks is
    // null and answers E_FAIL: a simulator whose SimConnect has no weather calls still flies.
    std::string problem;
};

// Loaded once per process; thread safe.
const SimConnectFunctions &simConnectFunctions();
