#pragma once

class FsInterfaceBase;
class QObject;

namespace links {

// The interface object of a link kind (0 "Auto", 1 FSUIPC, 2 SimConnect, 3 both), with the
// given parent (none: the caller takes it); nullptr for a kind no link has. Both programs hand
// this to the server.
FsInterfaceBase *createInterface(int kind, QObject *parent);

} // namespace links
