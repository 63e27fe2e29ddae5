/*
 * Holds one process-wide observer pointer, atomic so that threads can set and read it
 * concurrently.
 */
#include "stagetimer.h"

#include <atomic>

namespace vexa
{

namespace
{
std::atomic<StageObserver> installed{nullptr};
}

void setStageObserver(StageObserver observer)
{
    installed = observer;
}
StageObserver stageObserver()
{
    return installed;
}

} // namespace vexa
