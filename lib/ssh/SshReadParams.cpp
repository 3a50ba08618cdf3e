/*
 * Nulls the four pointer fields on destruction without deleting what they point to.
 */
#include "lib/ssh/SshReadParams.h"

namespace vorlane {

SshReadParams::~SshReadParams()
{
    m_pDataPickup = nullptr;
    m_pExtendedDataPickup = nullptr;
    m_pChannelBeingOpened = nullptr;
    m_pHandler = nullptr;
}

} // namespace vorlane
