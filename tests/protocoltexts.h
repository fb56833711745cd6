#pragma once

#include <QByteArray>

// Texts a weather client sends, word for word, that more than one suite sends.
namespace protocoltexts {

// WRIT 7 read whole: the header (station EDDF, pressure 1019), then one temperature, wind,
// visibility and cloud layer. Keys are skipped by length only, so "k...=" of the right length does.
inline const QByteArray kFullWeather =
    "=2:kkkk=3:kkkkkkkkk=123456789:kkkk=EDDF:kkkkkkk=5:kkkkkkk=2:kkk=50.0333:kkk=8.5706:kkkk=364:"
    "kkkkkkkkk=1700000000:kkkkk=1019:kkkkk=-3:kkkkkkkk=30000:kkkkkkkk=100:kkkkk=9999:kkkkkkkk=1:kkkkkkkk=1:"
    "kkkkkkkkk=1:kkkkkkkkkkkk=1{kk=1000:kkk=15:kkkkkkkkkkk=8:kkk=9}:{kkkkkkk=1500:kkkkk=12:kkkk=18:kkk=270:"
    "kkkkkkkkkk=2:kkkkk=1:kkkkkkkk=10:kkkkkkkkkk=20:kkkkkkkk=30}:{kkkkkkk=10000:kkkkkkkk=5000:kkkkk=20000}:"
    "{kkkkkkk=3000:kkkkkkkk=2500:kkk=6:kkkkk=1:kkkk=2:kkkkkkkkkk=3:kkkkk=4:kkkkkkkkkk=500:kkkkkkkkkk=5:"
    "kkkkkkkkkk=6:kkkkkkkk=7}";

// WRIT 3: one tank, StationID 4, 75 % of 20 gallons.
inline const QByteArray kOneTank = "NumOfStation=1:FuelWeight=6.7:StationID=4|Name=C|Capacity=20|Level=75";

} // namespace protocoltexts
