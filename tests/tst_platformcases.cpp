#include "caserows.h"
#include "platformcases.h"
#include "windowhost.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The shared platform cases (platformcases.h) against the Linux stand-ins in a private desktop
// session; the same list runs under Wine against the real calls.

namespace {

class HostWindow : public platformcases::TestWindow
{
public:
    bool create(const std::wstring &className) override
    {
        destroy();
        return m_host.create(className, [](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            return message == 0x8001 ? 1 : 0;
        });
    }
    void destroy() override { m_host.destroy(); }

private:
    platform::WindowHost m_host;
};

} // namespace

class tst_PlatformCases : public QObject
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

void tst_PlatformCases::init()
{
    m_session = std::make_unique<QTemporaryDir>();
    QVERIFY(m_session->isValid());
    qputenv("HALVANE_DESKTOP", QFile::encodeName(m_session->path()));
}

void tst_PlatformCases::cleanup()
{
    m_session.reset();
}

void tst_PlatformCases::runCase_data()
{
    caserows::addRows(platformcases::cases());
}

void tst_PlatformCases::runCase()
{
    QFETCH(int, index);
    HostWindow window;
    caserows::verifyNoFailures(platformcases::run(platformcases::cases()[std::size_t(index)], window));
}

QTEST_GUILESS_MAIN(tst_PlatformCases)

#include "tst_platformcases.moc"
