/*
 * Stores the transitional-mode flag and passes the same value on to TCommClass.
 */
#include "ops/uLinkFlags.h"

#include "link/uCommClass.h"

void TLinkFlags::SetTransitionalMode(bool on)
{
    m_transitionalMode = on;
    TCommClass::SetTransitionalMode(on);
}
