#include "hostlookup.h"

#include <QHostInfo>
#include <QUrl>

#include <future>
#include <memory>
#include <thread>

namespace {

// Letters, digits, '-' and '_' in dot-separated labels (after IDNA): a text that cannot be a
// host name is not sent to the resolver at all.
bool isHostName(const QString &name)
{
    const QByteArray ace = QUrl::toAce(name);
    if (ace.isEmpty() || ace.size() > 253)
        return false;
    for (const QByteArray &label : ace.split('.')) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (const char c : label) {
            const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                                 || c == '_';
            if (!allowed)
                return false;
        }
    }
    return true;
}

QHostAddress firstAddress(const QString &name)
{
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    for (const QHostAddress &address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol || address.protocol() == QAbstractSocket::IPv6Protocol)
            return address;
    }
    return {};
}

} // namespace

QHostAddress lookUpHost(const QString &text, std::chrono::milliseconds limit)
{
    const QString name = text.trimmed();
    QHostAddress address;
    if (address.setAddress(name))
        return address;
    if (!isHostName(name))
        return {};
    // The resolver has no time limit of its own: it runs beside the caller, which stops waiting
    // at the limit and leaves it to finish into a result no one reads.
    auto result = std::make_shared<std::promise<QHostAddress>>();
    std::future<QHostAddress> found = result->get_future();
    std::thread([name, result] { result->set_value(firstAddress(name)); }).detach();
    if (found.wait_for(limit) != std::future_status::ready)
        return {};
    return found.get();
}
