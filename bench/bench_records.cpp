// Encoding cost of the aircraft text against a bare snprintf, and decoding throughput of a
// full fuel text.
#include "aircraftcodec.h"
#include "fuelcodec.h"

#include "benchtargets.h"
#include "sampleaircraft.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

using namespace aviation;
using namespace aviation::structs;

namespace {

#define AIRCRAFT_FORMAT                                                                            \
    "Height=%i:Alt=%i:TAS=%i:GS=%i:HDG=%0.1f:VS=%i:WindAcDir=%0.2f:WindAcSpeed=%0.2f:MagVar=%0.1f:" \
    "Vis=%.2f:Lat=%f:Lon=%f:IsOnGround=%i:IsEngineOff=%i:IsLandingLightOn=%i:IsDoorOpen=%i:"      \
    "IsParkingBrakeSet=%i:Name=%s:Reg=%s:Airline=%s:Type=%s:FuelFlow=%f:EmptyWeight=%.1f:"         \
    "MaxCrossWeight=%.1f:TotalWeight=%.1f:Landrate=%i:FSTime=%i:OAT=%0.1f"

void fromAircraft(benchmark::State &state)
{
    const AircraftData aircraft = cruisingAircraft();
    for (auto _ : state) {
        std::string text = FromAircraft(aircraft);
        benchmark::DoNotOptimize(text);
    }
}

void fromAircraftFloor(benchmark::State &state)
{
    const AircraftData a = cruisingAircraft();
    const char *name = "Airbus A320neo Alpine Air, winter livery";
    const char *reg = "HB-JLT";
    const char *airline = "Alpine Air";
    const char *type = "A20N";
    char buffer[1000];
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        const int length = std::snprintf(
            buffer, sizeof buffer, AIRCRAFT_FORMAT, a.Height, a.Alt, a.TAS, a.GS, a.HDG, a.VS,
            static_cast<double>(a.WindAcDir), static_cast<double>(a.WindAcSpeed), static_cast<double>(a.MagVar),
            static_cast<double>(a.Vis), a.Position.latitude(), a.Position.longitude(), int(a.IsOnGround),
            int(a.IsEngineOff), int(a.IsLandingLightOn), int(a.IsDoorOpen), int(a.IsParkingBrakeSet), name, reg,
            airline, type, static_cast<double>(a.FuelFlow), static_cast<double>(a.EmptyWeight),
            static_cast<double>(a.MaxCrossWeight), static_cast<double>(a.TotalWeight), a.Landrate, a.FSTime,
            static_cast<double>(a.OAT));
        benchmark::DoNotOptimize(length);
        benchmark::DoNotOptimize(buffer);
    }
}

std::string elevenTankText()
{
    AircraftFuel fuel;
    fuel.FuelWeight = 6.7;
    for (int station = 1; station <= 11; ++station)
        fuel.AddTank({L"", station, 12.5 * station, 100.0 + station});
    return FromAircraftFuel(fuel);
}

void toAircraftFuel(benchmark::State &state)
{
    const std::string text = elevenTankText();
    for (auto _ : state) {
        AircraftFuel fuel = ToAircraftFuel::FromString(text);
        benchmark::DoNotOptimize(fuel);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(fromAircraft)->Name("FromAircraft");
BENCHMARK(fromAircraftFloor)->Name("FromAircraft_floor");
HALVANE_BENCH_TARGET("FromAircraft", 1.5);

BENCHMARK(toAircraftFuel)->Name("ToAircraftFuel::FromString/11 tanks");
