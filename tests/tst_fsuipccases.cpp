#include "caserows.h"
#include "fsuipccases.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The shared FSUIPC cases (fsuipccases.h) against halvane-testsim in a private desktop session;
// the same list runs under Wine against the Win32 window stand-in.

namespace {

constexpr int kWait = 10000;

class TestSimStandIn : public fsuipccases::StandIn
{
public:
    ~TestSimStandIn() override { stop(); }

    bool start(const std::vector<std::string> &options) override
    {
        stop();
        QStringList arguments{QStringLiteral("--no-simconnect")};
        for (const std::string &option : options)
            arguments << QString::fromStdString(option);
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(HALVANE_TESTSIM_PATH), arguments);
        return waitFor([](const QJsonObject &event) { return event.value("event") == QLatin1String("ready"); });
    }

    bool command(const std::string &line) override
    {
        if (!m_process)
            return false;
        const QString text = QString::fromStdString(line);
        m_process->write(text.toUtf8() + '\n');
        return waitFor([&](const QJsonObject &event) {
            return event.value("event") == QLatin1String("ok") && event.value("command") == text;
        });
    }

    void stop() override
    {
        if (!m_process)
            return;
        if (m_process->state() != QProcess::NotRunning) {
            m_process->write("quit\n");
            if (!m_process->waitForFinished(kWait)) {
                m_process->kill();
                m_process->waitForFinished(kWait);
            }
        }
        m_process.reset();
    }

private:
    template <typename Wanted>
    bool waitFor(Wanted wanted)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < kWait && m_process->state() != QProcess::NotRunning) {
            m_process->waitForReadyRead(50);
            while (m_process->canReadLine()) {
                const QJsonObject event = QJsonDocument::fromJson(m_process->readLine()).object();
                if (wanted(event))
                    return true;
            }
        }
        return false;
    }

    std::unique_ptr<QProcess> m_process;
};

} // namespace

class tst_FsuipcCases : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void runCase_data();
    void runCase();

private:
    std::unique_ptr<QTemporaryDir> m_session;
};

void tst_FsuipcCases::init()
{
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
}

void tst_FsuipcCases::cleanup()
{
    m_session.reset();
}

void tst_FsuipcCases::runCase_data()
{
    caserows::addRows(fsuipccases::cases());
}

void tst_FsuipcCases::runCase()
{
    QFETCH(int, index);
    TestSimStandIn standIn;
    caserows::verifyNoFailures(fsuipccases::run(fsuipccases::cases()[std::size_t(index)], standIn));
}

QTEST_GUILESS_MAIN(tst_FsuipcCases)

#include "tst_fsuipccases.moc"
