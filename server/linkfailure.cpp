#include "linkfailure.h"

#include "fsinterfacebase.h"

namespace {

const char *resultName(int result)
{
    switch (result) {
    case FsInterfaceBase::ConnectFailed: return "the link could not connect";
    case FsInterfaceBase::StationNotCreated: return "station not created";
    case FsInterfaceBase::LinkError: return "link error";
    case FsInterfaceBase::FlightPlanNotLoaded: return "flight plan not loaded";
    case FsInterfaceBase::NoSuchStation: return "no such station in this aircraft";
    case FsInterfaceBase::SimulatorNotRunning: return "simulator not running";
    case FsInterfaceBase::NotSupported: return "not supported by this link";
    default: return nullptr;
    }
}

} // namespace

QString linkFailure(const char *operation, int result)
{
    QString text = QStringLiteral("%1 answered %2").arg(QLatin1String(operation)).arg(result);
    if (const char *name = resultName(result))
        text += QStringLiteral(" (%1)").arg(QLatin1String(name));
    return text;
}

QString noLinkFailure()
{
    return QStringLiteral("the connection has no simulator link");
}
