#pragma once

#include "fsinterfacebase.h"

#include <mutex>
#include <vector>

// An interface made of links, each known only as FsInterfaceBase, so links/ needs no link's
// code. Owns them. Every operation forwards to a member through forward(), which holds
// operationMutex() around the member's own locked call.
class LinkGroup : public FsInterfaceBase
{
    Q_OBJECT

protected:
    // Takes ownership of the members, in order; their log lines become this interface's.
    LinkGroup(std::vector<FsInterfaceBase *> members, QObject *parent);
    ~LinkGroup() override;

    // Runs `call` on the member under operationMutex(); NotSupported when there is none. The
    // member is read under the lock, so a chosen member may change between calls.
    template <typename Call>
    int forward(FsInterfaceBase *const &member, Call call)
    {
        std::lock_guard<std::mutex> operation(operationMutex());
        return member ? call(*member) : NotSupported;
    }

    const std::vector<FsInterfaceBase *> &members() const { return m_members; }

private:
    const std::vector<FsInterfaceBase *> m_members;
};
