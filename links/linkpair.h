#pragma once

#include "fsinterfacebase.h"

#include <mutex>

// An interface made of the two links, FSUIPC and SimConnect, each known only as
// FsInterfaceBase, so links/ needs neither link's code. Owns both. Every operation forwards
// to a member through forward(), which holds operationMutex() around the member's own locked
// call.
class LinkPair : public FsInterfaceBase
{
    Q_OBJECT

protected:
    // Takes ownership of both members; their log lines become this interface's.
    LinkPair(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect, QObject *parent);
    ~LinkPair() override;

    // Runs `call` on the member under operationMutex(); NotSupported when there is none. The
    // member is read under the lock, so a chosen member may change between calls.
    template <typename Call>
    int forward(FsInterfaceBase *const &member, Call call)
    {
        std::lock_guard<std::mutex> operation(operationMutex());
        return member ? call(*member) : NotSupported;
    }

    FsInterfaceBase *const m_fsuipc;
    FsInterfaceBase *const m_simConnect;
};
