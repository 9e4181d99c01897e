/*
 * Loops over QIODevice::read because one read may return fewer bytes than asked. A return of 0
 * ends the loop, so the count is short only when the input has ended.
 */
#include "container/ReadFully.h"

#include "container/ContainerError.h"

#include <QIODevice>

std::size_t readFully(QIODevice& in, char* data, std::size_t wanted)
{
    std::size_t got = 0;
    while (got < wanted) {
        const qint64 n = in.read(data + got, static_cast<qint64>(wanted - got));
        if (n < 0)
            throw ContainerError("Reading failed: " + in.errorString().toStdString());
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
