#pragma once

#include "fsinterfacebase.h"

#include <vector>

// An interface made of links, each known only as FsInterfaceBase, so links/ needs no link's
// code. Owns them. Every operation forwards to a member through forward(), under this
// object's operation lock, to the member's own locking operation.
class LinkGroup : public FsInterfaceBase
{
    Q_OBJECT

protected:
    // Takes ownership of the members, in order; their log lines become this interface's.
    LinkGroup(std::vector<FsInterfaceBase *> members, QObject *parent);
    ~LinkGroup() override;

    // Runs `call` on the member; NotSupported when there is none. Called from a do-call, so the
    // member is read under the operation lock and a chosen member may change between calls.
    template <typename Call>
    int forward(FsInterfaceBase *member, Call call)
    {
        return member ? call(*member) : NotSupported;
    }

    const std::vector<FsInterfaceBase *> &members() const { return m_members; }

private:
    const std::vector<FsInterfaceBase *> m_members;
};
