#include "linkpair.h"

LinkPair::LinkPair(FsInterfaceBase *fsuipc, FsInterfaceBase *simConnect, QObject *parent)
    : FsInterfaceBase(parent)
    , m_fsuipc(fsuipc)
    , m_simConnect(simConnect)
{
    m_fsuipc->setParent(this);
    m_simConnect->setParent(this);
    connect(m_simConnect, &FsInterfaceBase::sigDebugString, this, &FsInterfaceBase::OnDebugString);
    connect(m_fsuipc, &FsInterfaceBase::sigDebugString, this, &FsInterfaceBase::OnDebugString);
}

LinkPair::~LinkPair()
{
    // The reverse of the order the members were made in.
    delete m_simConnect;
    delete m_fsuipc;
}
