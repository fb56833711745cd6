#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QSet>

#include "xplanesideweather.h"

#include <chrono>
#include <functional>
#include <optional>

class AircraftModel;
struct AircraftState;
class QTimer;
class QUdpSocket;

// X-Plane as the bridge meets it over X-Plane's own UDP interface: RREF subscriptions answered
// with (index, float) pairs at their frequency, DREF writes taken without an answer (a dataref
// that is not writable ignored), and a BECN beacon every second. Lives on the main thread.
class XPlaneSide : public QObject
{
    Q_OBJECT

public:
    using EventHandler = std::function<void(const QJsonObject &)>;

    struct Options
    {
        quint16 port = 0;             // 0: the system picks one
        int internalVersion = 120105; // sim/version/xplane_internal_version
        // X-Plane 12's weather update interval: when written clouds show.
        std::chrono::milliseconds weatherUpdate{60000};
    };

    XPlaneSide(AircraftModel &model, Options options, EventHandler events, QObject *parent = nullptr);

    // Listens; false when the port is taken.
    bool start();
    quint16 port() const;

    // Every subscription is forgotten, as when X-Plane starts again.
    void restart();
    // Silent: nothing read, nothing sent, subscriptions forgotten (X-Plane gone); else back.
    void setSilent(bool silent);
    // DREFs to the path are ignored from now on, as to a dataref that is not writable.
    void makeReadOnly(const QByteArray &path);
    // A dataref's value now, as a subscriber would get it.
    std::optional<float> value(const QByteArray &path);

private:
    struct Subscription
    {
        QHostAddress address;
        quint16 port = 0;
        qint32 index = 0;
        QByteArray path;
        std::chrono::milliseconds interval{};
        std::chrono::steady_clock::time_point due;
    };

    void readPackets();
    void takeRref(const QByteArray &packet, const QHostAddress &from, quint16 port);
    void takeDref(const QByteArray &packet);
    void sendDue();
    void sendBeacon();
    std::optional<float> read(const AircraftState &state, const QByteArray &path);

    AircraftModel &m_model;
    const Options m_options;
    const EventHandler m_events;
    QUdpSocket *m_socket = nullptr;
    QUdpSocket *m_beaconSocket = nullptr;
    QTimer *m_sendTimer = nullptr;
    QTimer *m_beaconTimer = nullptr;
    // By sender and index, as X-Plane keeps them.
    QHash<QString, Subscription> m_subscriptions;
    QSet<QByteArray> m_readOnly;
    XPlaneSideWeather m_weather;
    bool m_silent = false;
};
