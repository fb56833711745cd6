#include "aircraftfeedreader.h"

#include "aircraftdata.h"
#include "fsinterfacebase.h"

void AircraftFeedReader::read(FsInterfaceBase *simInterface)
{
    aviation::structs::AircraftData aircraft;
    if (simInterface->RequestAircraft(aircraft) == FsInterfaceBase::Done)
        emit aircraftRead(FsbMessage(FsbMessage::ANSW, aircraft));
    emit readDone();
}
