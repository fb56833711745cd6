#pragma once

#include "aircraftdata.h"
#include "aircraftfuel.h"
#include "aircraftpayload.h"
#include "aircraftradios.h"
#include "fsinterfacebase.h"
#include "newweather.h"
#include "wind.h"
#include "xpweather.h"

#include <QCoreApplication>
#include <QHash>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// A simulator link for tests: answers with chosen results and records every call, with
// whether it ran on the main (window) thread. Thread safe.
class ScriptedInterface : public FsInterfaceBase
{
public:
    explicit ScriptedInterface(QObject *parent = nullptr)
        : FsInterfaceBase(parent)
    {
        aircraft.Name = L"Trainer";
        aircraft.HDG = 271.4;
        fuel.FuelWeight = 6.7;
        fuel.AddTank({L"", 4, 50.0, 100.0});
        payload.AddStation(aviation::structs::AircraftPayloadStation(L"Pilot", 0, 170.0f, 0.0f));
        radios.values[0] = 12250;
    }
    ~ScriptedInterface() override
    {
        if (onDestroyed)
            onDestroyed(*this);
    }

    // The result an operation answers from now on; 0 unless set.
    void setResult(const QString &operation, int result)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results[operation] = result;
    }
    void setDelayMs(int ms) { m_delayMs = ms; }
    // What GetInterfaceType answers; 2 and "Scripted" unless set.
    void setInterfaceType(int type, const QString &name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_interfaceType = type;
        m_interfaceName = name;
    }
    // What GetFsType answers; 3 and "Test Sim" unless set.
    void setFsType(int type, const QString &name)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fsType = type;
        m_fsName = name;
    }

    QStringList calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    int count(const QString &operation) const { return calls().count(operation); }
    int mainThreadCalls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mainThreadCalls;
    }
    QStringList shownTexts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shownTexts;
    }
    // What the last call of an operation was handed, summed up as text.
    QString lastArgument(const QString &operation) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arguments.value(operation);
    }
    // Runs inside SetWeatherTheme, on the calling thread, before it answers.
    std::function<void(const std::string &)> onSetWeatherTheme;
    // Runs in the destructor, on the deleting thread.
    std::function<void(const ScriptedInterface &)> onDestroyed;

    aviation::structs::AircraftData aircraft;
    aviation::structs::AircraftFuel fuel;
    aviation::structs::AircraftPayload payload;
    aviation::structs::AircraftRadios radios;
    QString observation = QStringLiteral("EDDF 121250Z 27015KT");

protected:
    int doConnect() override
    {
        const int result = record(QStringLiteral("Connect"));
        if (result == Done || result == ConnectedToo)
            connected = 1;
        return result;
    }
    int doDisconnect() override
    {
        connected = 0;
        return record(QStringLiteral("Disconnect"));
    }
    int doGetFsType(int &fsType, QString &fsName) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            fsType = m_fsType;
            fsName = m_fsName;
        }
        return record(QStringLiteral("GetFsType"));
    }
    int doGetInterfaceType(int &type, QString &name) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            type = m_interfaceType;
            name = m_interfaceName;
        }
        return record(QStringLiteral("GetInterfaceType"));
    }
    int doShowText(const std::string &text, int seconds) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_shownTexts << QString::fromStdString(text) + QStringLiteral("|%1").arg(seconds);
        }
        return record(QStringLiteral("ShowText"));
    }
    int doRequestAircraft(aviation::structs::AircraftData &out) override
    {
        const int result = record(QStringLiteral("RequestAircraft"));
        if (result == Done)
            out = aircraft;
        return result;
    }
    int doRequestAircraftFuel(aviation::structs::AircraftFuel &out) override
    {
        const int result = record(QStringLiteral("RequestAircraftFuel"));
        if (result == Done)
            out = fuel;
        return result;
    }
    int doRequestAircraftPayload(aviation::structs::AircraftPayload &out) override
    {
        const int result = record(QStringLiteral("RequestAircraftPayload"));
        if (result == Done)
            out = payload;
        return result;
    }
    int doRequestAircraftRadios(aviation::structs::AircraftRadios &out) override
    {
        const int result = record(QStringLiteral("RequestAircraftRadios"));
        if (result == Done)
            out = radios;
        return result;
    }
    int doRequestSimDateTime(QDateTime &out) override
    {
        const int result = record(QStringLiteral("RequestSimDateTime"));
        if (result == Done)
            out = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
        return result;
    }

    int doSetWeatherModeCustom() override { return record(QStringLiteral("SetWeatherModeCustom")); }
    int doSetAircraftPayload(const aviation::structs::AircraftPayload &p) override
    {
        QStringList stations;
        for (const auto &station : p.Stations)
            stations << QStringLiteral("%1=%2").arg(QString::fromStdWString(station.Name)).arg(station.Weight);
        return record(QStringLiteral("SetAircraftPayload"), stations.join(','));
    }
    int doSetAircraftFuel(const aviation::structs::AircraftFuel &f) override
    {
        QStringList tanks;
        for (const auto &tank : f.Tanks)
            tanks << QStringLiteral("%1=%2").arg(tank.StationID).arg(tank.Level);
        return record(QStringLiteral("SetAircraftFuel"), tanks.join(','));
    }
    int doSetAircraftRadios(const aviation::structs::AircraftRadios &r) override
    {
        QStringList values;
        for (auto value : r.values)
            values << QString::number(value);
        return record(QStringLiteral("SetAircraftRadios"), values.join(','));
    }
    int doSetXPWeather(const XPWeather &, int mode) override
    {
        return record(QStringLiteral("SetXPWeather"), QString::number(mode));
    }
    int doSetXPWind(const std::vector<XPWindLayer> &layers) override
    {
        return record(QStringLiteral("SetXPWind"), QString::number(layers.size()));
    }
    int doSetWeatherMetar(const QString &metar) override { return record(QStringLiteral("SetWeatherMetar"), metar); }
    int doSetNewWeather(const NewWeather &) override { return record(QStringLiteral("SetNewWeather")); }
    int doSetWeatherTheme(const std::string &theme) override
    {
        if (onSetWeatherTheme)
            onSetWeatherTheme(theme);
        return record(QStringLiteral("SetWeatherTheme"), QString::fromStdString(theme));
    }
    int doSetWind(const Wind &w) override { return record(QStringLiteral("SetWind"), QStringLiteral("%1/%2").arg(w.Direction).arg(w.Speed)); }
    int doWriteData14(const QByteArray &data) override { return record(QStringLiteral("WriteData14"), QString::fromLatin1(data.toHex())); }
    int doWriteData15(const QByteArray &data) override { return record(QStringLiteral("WriteData15"), QString::fromLatin1(data.toHex())); }
    int doRequestWeatherObservation(QString &metar, double latitude, double longitude) override
    {
        const int result = record(QStringLiteral("RequestWeatherObservation"),
                                  QStringLiteral("%1,%2").arg(latitude).arg(longitude));
        if (result == Done)
            metar = observation;
        return result;
    }
    int doCreateWeatherStation(const char *icao, const char *name, float latitude, float longitude,
                             float altitude) override
    {
        return record(QStringLiteral("CreateWeatherStation"),
                      QStringLiteral("%1,%2,%3,%4,%5").arg(icao, name).arg(latitude).arg(longitude).arg(altitude));
    }
    int doLoadFlightPlan(const QString &path) override { return record(QStringLiteral("LoadFlightPlan"), path); }

private:
    int record(const QString &operation, const QString &argument = QString())
    {
        const bool onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        if (m_delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls << operation;
        m_arguments[operation] = argument;
        if (onMainThread)
            ++m_mainThreadCalls;
        return m_results.value(operation, 0);
    }

    mutable std::mutex m_mutex;
    QHash<QString, int> m_results;
    QHash<QString, QString> m_arguments;
    QStringList m_calls;
    QStringList m_shownTexts;
    int m_mainThreadCalls = 0;
    int m_interfaceType = 2;
    QString m_interfaceName = QStringLiteral("Scripted");
    int m_fsType = 3;
    QString m_fsName = QStringLiteral("Test Sim");
    std::atomic<int> m_delayMs{0};
};
