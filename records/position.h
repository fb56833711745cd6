#pragma once

namespace aviation {

// A point on the earth in degrees. Polymorphic so that richer positions can derive from it.
class Position
{
public:
    Position() = default;
    Position(double latitude, double longitude)
        : m_latitude(latitude)
        , m_longitude(longitude)
    {
    }
    virtual ~Position() = default;

    Position(const Position &) = default;
    Position &operator=(const Position &) = default;

    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    void setLatitude(double latitude) { m_latitude = latitude; }
    void setLongitude(double longitude) { m_longitude = longitude; }

private:
    double m_latitude = 0;
    double m_longitude = 0;
};

} // namespace aviation
