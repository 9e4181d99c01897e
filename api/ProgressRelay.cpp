#include "api/ProgressRelay.h"

#include <utility>

ProgressRelay::ProgressRelay(Sink sink)
    : m_sink(std::move(sink))
{
}

void ProgressRelay::AddFileToProcess(int count)
{
    m_sink(Kind::Added, count);
}

void ProgressRelay::CurrentFileProcessPrecent(int precent)
{
    m_sink(Kind::Percent, precent);
}

void ProgressRelay::CurrentFileProcessFinished()
{
    m_sink(Kind::Finished, 0);
}
