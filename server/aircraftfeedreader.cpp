#include "aircraftfeedreader.h"

#include "aircraftdata.h"
#include "answers.h"
#include "fsinterfacebase.h"

void AircraftFeedReader::read(std::shared_ptr<FsInterfaceBase> simInterface)
{
    aviation::structs::AircraftData aircraft;
    const int result = simInterface->RequestAircraft(aircraft);
    simInterface.reset();
    if (result == FsInterfaceBase::Done)
        emit aircraftRead(recordMessage(FsbMessage::ANSW, aircraft));
    emit readDone();
}
