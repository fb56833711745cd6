#pragma once

#include <cstdint>

// The landing rate of links whose simulator keeps none: the vertical speed of the last airborne
// sample before the first one on the ground, held while on the ground, 0 once airborne again.
class LandrateTracker
{
public:
    std::int32_t next(bool onGround, std::int32_t verticalSpeed)
    {
        if (!onGround) {
            m_landrate = 0;
            m_lastAirborneVs = verticalSpeed;
        } else if (m_lastAirborneVs != 0) {
            m_landrate = m_lastAirborneVs;
            m_lastAirborneVs = 0;
        }
        return m_landrate;
    }

private:
    std::int32_t m_lastAirborneVs = 0;
    std::int32_t m_landrate = 0;
};
