// The parts of the time services that need the machine's time-zone rules.
#include <cmath>

#include "platform/platform.h"
#include "repman/time.h"

mTime mTime::LocalTimeToUTC(const mTime& local) {
    const double t = local.get_roguetime();
    const double wholeSeconds = std::floor(t);
    const CalendarFields f = mTime(wholeSeconds).Fields(0.0);
    int64_t utc = 0;
    if (!repman::platform::LocalTimeToUtcSeconds(f.year, f.month, f.day, f.hour, f.minute,
                                                 static_cast<int>(f.second), utc)) {
        return local;
    }
    // Seconds since 1970 UTC are the library time of the UTC calendar fields.
    return mTime(static_cast<double>(utc) + (t - wholeSeconds));
}
