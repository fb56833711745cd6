#include "wind.h"

#include "clocale.h"
#include "decodeerror.h"
#include "splitfields.h"
#include "weathertext.h"

#include <exception>
#include <string>
#include <vector>

Wind Wind::ToWind(const char *text)
{
    Wind wind;
    try {
        const CLocaleScope cLocale;
        const std::vector<std::string> f = aviation::SplitFields(text ? text : "", ':');
        if (f.size() != 3)
            return wind;
        wind.Direction = static_cast<float>(aviation::doubleAfterKey(f[0], 4));
        wind.Speed = static_cast<float>(aviation::doubleAfterKey(f[1], 6));
        wind.Extra = static_cast<float>(aviation::doubleAfterKey(f[2], 5));
    } catch (const std::exception &error) {
        aviation::reportDecodeError("Wind::ToWind", error);
    }
    return wind;
}
