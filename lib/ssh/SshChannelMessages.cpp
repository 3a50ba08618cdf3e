// Channel messages handed on by the message loop. The channels themselves (opening, data,
// flow control, closing) build on this: a message for a channel this transport does not
// know is noted in the read's results and skipped.
#include "lib/ssh/SshTransport.h"

#include "lib/core/LogBase.h"
#include "lib/ssh/SshChannel.h"
#include "lib/ssh/SshReadParams.h"

namespace vorlane {

bool SshTransport::processChannelMsg(uint32_t msgType, int32_t channelNum, DataBuffer &payload, SshReadParams &read,
                                     SocketParams &, LogBase &log)
{
    (void)payload;
    SshChannel *channel = m_channelPool.chkoutChannel(channelNum);
    SshChannelReturn giveBack(m_channelPool, channel);
    if (channel == nullptr) {
        if (log.isVerbose()) {
            log.logInfo("Message for a channel that does not exist.");
            log.logDataUInt32("msgType", msgType);
        }
        if (read.m_channelNum == channelNum)
            read.m_channelNoLongerExists = true;
        return true;
    }
    return true;
}

} // namespace vorlane
