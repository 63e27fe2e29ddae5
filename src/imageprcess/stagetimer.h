// Stage timings of the page pipeline, for the benchmark program.
#pragma once

#include <chrono>

namespace vexa
{

// Receives each stage's name and milliseconds; none is installed by default.
using StageObserver = void (*)(const char *stage, double milliseconds);
void setStageObserver(StageObserver observer);
StageObserver stageObserver();

// Reports the time since construction or the last lap to the observer.
class StageClock
{
public:
    StageClock() : observer(stageObserver()), start(std::chrono::steady_clock::now()) {}
    void lap(const char *stage)
    {
        if (!observer)
            return;
        const auto now = std::chrono::steady_clock::now();
        observer(stage, std::chrono::duration<double, std::milli>(now - start).count());
        start = now;
    }

private:
    StageObserver observer;
    std::chrono::steady_clock::time_point start;
};

} // namespace vexa
