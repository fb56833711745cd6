#include "linkgroup.h"

LinkGroup::LinkGroup(std::vector<FsInterfaceBase *> members, QObject *parent)
    : FsInterfaceBase(parent)
    , m_members(std::move(members))
{
    for (FsInterfaceBase *member : m_members) {
        member->setParent(this);
        connect(member, &FsInterfaceBase::sigDebugString, this, &FsInterfaceBase::OnDebugString);
    }
}

LinkGroup::~LinkGroup()
{
    // The reverse of the order the members were made in.
    for (auto member = m_members.rbegin(); member != m_members.rend(); ++member)
        delete *member;
}
