#include "lib/core/DataBuffer.h"
#include "lib/core/LogBase.h"
#include "lib/pki/RootCertCaches.h"

#include <gtest/gtest.h>

#include <string>

using namespace vorlane;

// Both caches are process-wide, so one test walks them from empty to filled in order.
TEST(RootCertCaches, EmptyTrustsNothingAndHitsMoveForward)
{
    LogNull log;
    DataBuffer der;
    bool implicit = true;
    EXPECT_FALSE(trustedRootsFindBySubjectDN("US, Example Root", der, implicit, log));
    EXPECT_FALSE(implicit);
    EXPECT_EQ(der.getSize(), 0u);
    EXPECT_FALSE(rootCertCacheFindBySubjectDN("US, Example Root", der, log));
    implicit = true;
    EXPECT_FALSE(trustedRootsFindBySubjectDN(nullptr, der, implicit, log));
    EXPECT_TRUE(implicit); // a null DN touches nothing

    for (int i = 0; i < 8; ++i) {
        std::string dn = "Root " + std::to_string(i);
        DataBuffer body;
        body.appendStr(("der" + std::to_string(i)).c_str());
        ASSERT_TRUE(trustedRootsCacheAdd(dn.c_str(), body));
        ASSERT_TRUE(rootCertCacheAdd(dn.c_str(), body));
    }
    EXPECT_TRUE(trustedRootsFindBySubjectDN("Root 3", der, implicit, log));
    EXPECT_FALSE(implicit);
    EXPECT_TRUE(der.equalsBytes("der3", 4));
    EXPECT_FALSE(trustedRootsFindBySubjectDN("Root 9", der, implicit, log));
    EXPECT_FALSE(trustedRootsFindBySubjectDN("root 3", der, implicit, log));

    // Position 6 moves to the front: afterwards every earlier entry is one further back, so the
    // entry that was at position 5 now sits at 6 and moves forward on its next hit.
    EXPECT_TRUE(rootCertCacheFindBySubjectDN("Root 6", der, log));
    EXPECT_TRUE(der.equalsBytes("der6", 4));
    EXPECT_TRUE(rootCertCacheFindBySubjectDN("Root 5", der, log));
    EXPECT_TRUE(rootCertCacheFindBySubjectDN("Root 5", der, log));
    EXPECT_TRUE(der.equalsBytes("der5", 4));
}
