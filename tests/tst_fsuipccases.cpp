#include "caserows.h"
#include "fsuipccases.h"
#include "testsimprocess.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The shared FSUIPC cases (fsuipccases.h) against halvane-testsim in a private desktop session;
// the same list runs under Wine against the Win32 window stand-in.

namespace {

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
        m_sim = std::make_unique<TestSimProcess>();
        return m_sim->start(arguments);
    }

    bool command(const std::string &line) override
    {
        return m_sim && m_sim->carryOut(QString::fromStdString(line));
    }

    void stop() override
    {
        if (m_sim)
            m_sim->stop();
        m_sim.reset();
    }

private:
    std::unique_ptr<TestSimProcess> m_sim;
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
