#pragma once

// The SimConnect client calls, records and constants that the bridge uses, declared for this
// program with the values of the public API, so the same client code builds against the real
// library on Windows. On Linux the calls talk to halvane-testsim over the desktop session's
// `simconnect` socket; built for Windows (SimConnect.dll) over TCP on loopback, to the port in
// HALVANE_SIMCONNECT_PORT.

#include <cstdint>

#ifdef _WIN32
#include "winapi.h"
#else
#include "wintypes.h"
typedef std::int32_t HRESULT;
#endif

#ifndef S_OK
#define S_OK (static_cast<HRESULT>(0))
#endif
#ifndef E_FAIL
#define E_FAIL (static_cast<HRESULT>(0x80004005u))
#endif

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

typedef DWORD SIMCONNECT_OBJECT_ID;

constexpr DWORD SIMCONNECT_UNUSED = 0xFFFFFFFFu;
constexpr DWORD SIMCONNECT_OBJECT_ID_USER = 0;
constexpr DWORD SIMCONNECT_UNKNOWN_SENDID = 0;
constexpr DWORD SIMCONNECT_UNKNOWN_INDEX = 0xFFFFFFFFu;
constexpr DWORD SIMCONNECT_UNKNOWN_GROUP = 0xFFFFFFFFu;

enum SIMCONNECT_RECV_ID : DWORD {
    SIMCONNECT_RECV_ID_NULL,
    SIMCONNECT_RECV_ID_EXCEPTION,
    SIMCONNECT_RECV_ID_OPEN,
    SIMCONNECT_RECV_ID_QUIT,
    SIMCONNECT_RECV_ID_EVENT,
    SIMCONNECT_RECV_ID_EVENT_OBJECT_ADDREMOVE,
    SIMCONNECT_RECV_ID_EVENT_FILENAME,
    SIMCONNECT_RECV_ID_EVENT_FRAME,
    SIMCONNECT_RECV_ID_SIMOBJECT_DATA,
    SIMCONNECT_RECV_ID_SIMOBJECT_DATA_BYTYPE,
    SIMCONNECT_RECV_ID_WEATHER_OBSERVATION,
    SIMCONNECT_RECV_ID_CLOUD_STATE,
    SIMCONNECT_RECV_ID_ASSIGNED_OBJECT_ID,
    SIMCONNECT_RECV_ID_RESERVED_KEY,
    SIMCONNECT_RECV_ID_CUSTOM_ACTION,
    SIMCONNECT_RECV_ID_SYSTEM_STATE,
    SIMCONNECT_RECV_ID_CLIENT_DATA,
};

enum SIMCONNECT_DATATYPE : DWORD {
    SIMCONNECT_DATATYPE_INVALID,
    SIMCONNECT_DATATYPE_INT32,
    SIMCONNECT_DATATYPE_INT64,
    SIMCONNECT_DATATYPE_FLOAT32,
    SIMCONNECT_DATATYPE_FLOAT64,
    SIMCONNECT_DATATYPE_STRING8,
    SIMCONNECT_DATATYPE_STRING32,
    SIMCONNECT_DATATYPE_STRING64,
    SIMCONNECT_DATATYPE_STRING128,
    SIMCONNECT_DATATYPE_STRING256,
    SIMCONNECT_DATATYPE_STRING260,
    SIMCONNECT_DATATYPE_STRINGV,
    SIMCONNECT_DATATYPE_INITPOSITION,
    SIMCONNECT_DATATYPE_MARKERSTATE,
    SIMCONNECT_DATATYPE_WAYPOINT,
    SIMCONNECT_DATATYPE_LATLONALT,
    SIMCONNECT_DATATYPE_XYZ,
    SIMCONNECT_DATATYPE_MAX,
};

enum SIMCONNECT_EXCEPTION : DWORD {
    SIMCONNECT_EXCEPTION_NONE,
    SIMCONNECT_EXCEPTION_ERROR,
    SIMCONNECT_EXCEPTION_SIZE_MISMATCH,
    SIMCONNECT_EXCEPTION_UNRECOGNIZED_ID,
    SIMCONNECT_EXCEPTION_UNOPENED,
    SIMCONNECT_EXCEPTION_VERSION_MISMATCH,
    SIMCONNECT_EXCEPTION_TOO_MANY_GROUPS,
    SIMCONNECT_EXCEPTION_NAME_UNRECOGNIZED,
    SIMCONNECT_EXCEPTION_TOO_MANY_EVENT_NAMES,
    SIMCONNECT_EXCEPTION_EVENT_ID_DUPLICATE,
    SIMCONNECT_EXCEPTION_TOO_MANY_MAPS,
    SIMCONNECT_EXCEPTION_TOO_MANY_OBJECTS,
    SIMCONNECT_EXCEPTION_TOO_MANY_REQUESTS,
    SIMCONNECT_EXCEPTION_WEATHER_INVALID_PORT,
    SIMCONNECT_EXCEPTION_WEATHER_INVALID_METAR,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_GET_OBSERVATION,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_CREATE_STATION,
    SIMCONNECT_EXCEPTION_WEATHER_UNABLE_TO_REMOVE_STATION,
    SIMCONNECT_EXCEPTION_INVALID_DATA_TYPE,
    SIMCONNECT_EXCEPTION_INVALID_DATA_SIZE,
    SIMCONNECT_EXCEPTION_DATA_ERROR,
    SIMCONNECT_EXCEPTION_INVALID_ARRAY,
    SIMCONNECT_EXCEPTION_CREATE_OBJECT_FAILED,
    SIMCONNECT_EXCEPTION_LOAD_FLIGHTPLAN_FAILED,
    SIMCONNECT_EXCEPTION_OPERATION_INVALID_FOR_OBJECT_TYPE,
    SIMCONNECT_EXCEPTION_ILLEGAL_OPERATION,
    SIMCONNECT_EXCEPTION_ALREADY_SUBSCRIBED,
    SIMCONNECT_EXCEPTION_INVALID_ENUM,
    SIMCONNECT_EXCEPTION_DEFINITION_ERROR,
    SIMCONNECT_EXCEPTION_DUPLICATE_ID,
    SIMCONNECT_EXCEPTION_DATUM_ID,
    SIMCONNECT_EXCEPTION_OUT_OF_BOUNDS,
    SIMCONNECT_EXCEPTION_ALREADY_CREATED,
    SIMCONNECT_EXCEPTION_OBJECT_OUTSIDE_REALITY_BUBBLE,
    SIMCONNECT_EXCEPTION_OBJECT_CONTAINER,
    SIMCONNECT_EXCEPTION_OBJECT_AI,
    SIMCONNECT_EXCEPTION_OBJECT_ATC,
    SIMCONNECT_EXCEPTION_OBJECT_SCHEDULE,
};

enum SIMCONNECT_PERIOD : DWORD {
    SIMCONNECT_PERIOD_NEVER,
    SIMCONNECT_PERIOD_ONCE,
    SIMCONNECT_PERIOD_VISUAL_FRAME,
    SIMCONNECT_PERIOD_SIM_FRAME,
    SIMCONNECT_PERIOD_SECOND,
};

enum SIMCONNECT_TEXT_TYPE : DWORD {
    SIMCONNECT_TEXT_TYPE_SCROLL_BLACK,
    SIMCONNECT_TEXT_TYPE_SCROLL_WHITE,
    SIMCONNECT_TEXT_TYPE_SCROLL_RED,
    SIMCONNECT_TEXT_TYPE_SCROLL_GREEN,
    SIMCONNECT_TEXT_TYPE_SCROLL_BLUE,
    SIMCONNECT_TEXT_TYPE_SCROLL_YELLOW,
    SIMCONNECT_TEXT_TYPE_SCROLL_MAGENTA,
    SIMCONNECT_TEXT_TYPE_SCROLL_CYAN,
    SIMCONNECT_TEXT_TYPE_PRINT_BLACK = 0x0100,
    SIMCONNECT_TEXT_TYPE_PRINT_WHITE,
    SIMCONNECT_TEXT_TYPE_PRINT_RED,
    SIMCONNECT_TEXT_TYPE_PRINT_GREEN,
    SIMCONNECT_TEXT_TYPE_PRINT_BLUE,
    SIMCONNECT_TEXT_TYPE_PRINT_YELLOW,
    SIMCONNECT_TEXT_TYPE_PRINT_MAGENTA,
    SIMCONNECT_TEXT_TYPE_PRINT_CYAN,
    SIMCONNECT_TEXT_TYPE_MENU = 0x0200,
};

typedef DWORD SIMCONNECT_DATA_SET_FLAG;
constexpr DWORD SIMCONNECT_DATA_SET_FLAG_DEFAULT = 0;
typedef DWORD SIMCONNECT_DATA_REQUEST_FLAG;
constexpr DWORD SIMCONNECT_DATA_REQUEST_FLAG_DEFAULT = 0;

// Records arrive byte-packed; every record starts with the base and dwSize covers the whole
// record including any variable tail (object data, METAR text).
#pragma pack(push, 1)

struct SIMCONNECT_RECV {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwID;
};

struct SIMCONNECT_RECV_EXCEPTION : SIMCONNECT_RECV {
    DWORD dwException;
    DWORD dwSendID;
    DWORD dwIndex;
};

struct SIMCONNECT_RECV_OPEN : SIMCONNECT_RECV {
    char szApplicationName[256];
    DWORD dwApplicationVersionMajor;
    DWORD dwApplicationVersionMinor;
    DWORD dwApplicationBuildMajor;
    DWORD dwApplicationBuildMinor;
    DWORD dwSimConnectVersionMajor;
    DWORD dwSimConnectVersionMinor;
    DWORD dwSimConnectBuildMajor;
    DWORD dwSimConnectBuildMinor;
    DWORD dwReserved1;
    DWORD dwReserved2;
};

struct SIMCONNECT_RECV_QUIT : SIMCONNECT_RECV {
};

struct SIMCONNECT_RECV_EVENT : SIMCONNECT_RECV {
    DWORD uGroupID;
    DWORD uEventID;
    DWORD dwData;
};

struct SIMCONNECT_RECV_SIMOBJECT_DATA : SIMCONNECT_RECV {
    DWORD dwRequestID;
    DWORD dwObjectID;
    DWORD dwDefineID;
    DWORD dwFlags;
    DWORD dwentrynumber;
    DWORD dwoutof;
    DWORD dwDefineCount;
    DWORD dwData; // first 4 bytes of the packed data; the rest follows up to dwSize
};

struct SIMCONNECT_RECV_WEATHER_OBSERVATION : SIMCONNECT_RECV {
    DWORD dwRequestID;
    char szMetar[1]; // zero-terminated text of variable length up to dwSize
};

struct SIMCONNECT_RECV_SYSTEM_STATE : SIMCONNECT_RECV {
    DWORD dwRequestID;
    DWORD dwInteger;
    float fFloat;
    char szString[MAX_PATH];
};

#pragma pack(pop)

// Plain C names, so a program can look each call up by its name in the DLL.
#ifdef HALVANE_SIMCONNECT_DLL
#define HALVANE_SIMCONNECT_API __declspec(dllexport)
#else
#define HALVANE_SIMCONNECT_API
#endif

extern "C" {

// hEventHandle, when not null, is an event of the client's (CreateEventW) that the library
// signals whenever a message is waiting; the client waits on it instead of polling.
HALVANE_SIMCONNECT_API HRESULT SimConnect_Open(HANDLE *phSimConnect, const char *szName, HWND hWnd,
                                               DWORD UserEventWin32, HANDLE hEventHandle, DWORD ConfigIndex);
HALVANE_SIMCONNECT_API HRESULT SimConnect_Close(HANDLE hSimConnect);

HALVANE_SIMCONNECT_API HRESULT SimConnect_AddToDataDefinition(HANDLE hSimConnect, DWORD DefineID,
                                                              const char *DatumName, const char *UnitsName,
                                                              SIMCONNECT_DATATYPE DatumType = SIMCONNECT_DATATYPE_FLOAT64,
                                                              float fEpsilon = 0, DWORD DatumID = SIMCONNECT_UNUSED);
HALVANE_SIMCONNECT_API HRESULT SimConnect_ClearDataDefinition(HANDLE hSimConnect, DWORD DefineID);

HALVANE_SIMCONNECT_API HRESULT SimConnect_SubscribeToSystemEvent(HANDLE hSimConnect, DWORD EventID,
                                                                 const char *SystemEventName);
HALVANE_SIMCONNECT_API HRESULT SimConnect_RequestSystemState(HANDLE hSimConnect, DWORD RequestID, const char *szState);

HALVANE_SIMCONNECT_API HRESULT SimConnect_RequestDataOnSimObject(HANDLE hSimConnect, DWORD RequestID,
                                                                 DWORD DefineID, SIMCONNECT_OBJECT_ID ObjectID,
                                                                 SIMCONNECT_PERIOD Period,
                                                                 SIMCONNECT_DATA_REQUEST_FLAG Flags = 0,
                                                                 DWORD origin = 0, DWORD interval = 0, DWORD limit = 0);
HALVANE_SIMCONNECT_API HRESULT SimConnect_SetDataOnSimObject(HANDLE hSimConnect, DWORD DefineID,
                                                             SIMCONNECT_OBJECT_ID ObjectID,
                                                             SIMCONNECT_DATA_SET_FLAG Flags, DWORD ArrayCount,
                                                             DWORD cbUnitSize, void *pDataSet);

// Never blocks: E_FAIL when no record waits. The record stays valid until the next
// GetNextDispatch or Close on the same handle.
HALVANE_SIMCONNECT_API HRESULT SimConnect_GetNextDispatch(HANDLE hSimConnect, SIMCONNECT_RECV **ppData, DWORD *pcbData);
HALVANE_SIMCONNECT_API HRESULT SimConnect_GetLastSentPacketID(HANDLE hSimConnect, DWORD *pdwError);

HALVANE_SIMCONNECT_API HRESULT SimConnect_Text(HANDLE hSimConnect, SIMCONNECT_TEXT_TYPE type, float fTimeSeconds,
                                               DWORD EventID, DWORD cbUnitSize, void *pDataSet);
HALVANE_SIMCONNECT_API HRESULT SimConnect_FlightPlanLoad(HANDLE hSimConnect, const char *szFileName);

HALVANE_SIMCONNECT_API HRESULT SimConnect_WeatherSetModeTheme(HANDLE hSimConnect, const char *szThemeName);
HALVANE_SIMCONNECT_API HRESULT SimConnect_WeatherSetModeCustom(HANDLE hSimConnect);
HALVANE_SIMCONNECT_API HRESULT SimConnect_WeatherSetObservation(HANDLE hSimConnect, DWORD Seconds, const char *szMETAR);
HALVANE_SIMCONNECT_API HRESULT SimConnect_WeatherRequestObservationAtNearestStation(HANDLE hSimConnect, DWORD RequestID,
                                                                                    float lat, float lon);
HALVANE_SIMCONNECT_API HRESULT SimConnect_WeatherCreateStation(HANDLE hSimConnect, DWORD RequestID, const char *szICAO,
                                                               const char *szName, float lat, float lon, float alt);

} // extern "C"
