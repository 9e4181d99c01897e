/*
 * Forwards each progress call to the sink as a kind and a value, synchronously on the calling
 * thread; Finished always carries 0.
 */
#include "api/ProgressRelay.h"

#include <utility>

ProgressRelay::ProgressRelay(Sink deliver)
    : sink(std::move(deliver))
{
}

void ProgressRelay::AddFileToProcess(int count)
{
    sink(Kind::Added, count);
}

void ProgressRelay::CurrentFileProcessPercent(int percent)
{
    sink(Kind::Percent, percent);
}

void ProgressRelay::CurrentFileProcessFinished()
{
    sink(Kind::Finished, 0);
}
