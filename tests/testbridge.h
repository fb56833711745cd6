#pragma once

#include "fsbserver.h"
#include "scriptedinterface.h"
#include "settings.h"

#include <QDir>
#include <QPointer>
#include <QTemporaryDir>

#include <memory>

// A bridge listening on a free loopback port in a private working folder, whose connections
// each get a ScriptedInterface.
class TestBridge
{
public:
    TestBridge()
        : m_previousDir(QDir::currentPath())
    {
        QDir::setCurrent(m_dir.path());
        m_settings = std::make_unique<Settings>();
        m_settings->setIp(QStringLiteral("127.0.0.1"));
        m_settings->setPort(0);
        m_server = std::make_unique<FSBServer>(m_settings.get(), [this](int, QObject *parent) -> FsInterfaceBase * {
            if (!m_makesLinks)
                return nullptr;
            auto *created = new ScriptedInterface(parent);
            m_interfaces << created;
            return created;
        });
        m_server->startServer();
    }
    ~TestBridge()
    {
        m_server.reset();
        m_settings.reset();
        QDir::setCurrent(m_previousDir);
    }

    quint16 port() const { return m_server->serverPort(); }
    QString folder() const { return m_dir.path(); }
    Settings &settings() { return *m_settings; }
    FSBServer &server() { return *m_server; }
    // Whether the connections that come from now on get a link.
    void setMakesLinks(bool makes) { m_makesLinks = makes; }
    ScriptedInterface *link(int index) const { return m_interfaces.value(index); }
    int linkCount() const { return m_interfaces.size(); }

private:
    QTemporaryDir m_dir;
    QString m_previousDir;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<FSBServer> m_server;
    QList<QPointer<ScriptedInterface>> m_interfaces;
    bool m_makesLinks = true;
};
