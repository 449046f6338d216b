/*
 * Checks that a descriptor is closed once its last holder goes or takes another, and stays open
 * through moves. It uses real descriptors on /dev/null and asks the kernel whether each number is
 * still open.
 */
#include "core/base/owned_descriptor.h"

#include <fcntl.h>

#include <utility>

#include <gtest/gtest.h>

namespace tarnu {
namespace {

// fcntl fails with EBADF on a closed number.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int openNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(OwnedDescriptor, ClosesWhatItHoldsOnceWhereverItMoved) {
    const int first = openNull();
    ASSERT_GE(first, 0);
    {
        OwnedDescriptor a{first};
        OwnedDescriptor b{std::move(a)};
        EXPECT_EQ(a.get(), -1);
        EXPECT_EQ(b.get(), first);
        OwnedDescriptor c;
        EXPECT_EQ(c.get(), -1);
        c = std::move(b);
        EXPECT_EQ(b.get(), -1);
        // Still open, since neither move closes what it hands over.
        EXPECT_TRUE(isOpen(first));
    }
    EXPECT_FALSE(isOpen(first));

    // A reset closes the one held before taking the next; a move onto a
    // holder closes what it held.
    const int second = openNull();
    const int third = openNull();
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    OwnedDescriptor held{second};
    held.reset(third);
    EXPECT_FALSE(isOpen(second));
    EXPECT_EQ(held.get(), third);
    const int fourth = openNull();
    ASSERT_GE(fourth, 0);
    // The temporary is left with -1, so its destruction does not close `fourth`.
    held = OwnedDescriptor{fourth};
    EXPECT_FALSE(isOpen(third));
    held.reset();
    EXPECT_FALSE(isOpen(fourth));
    EXPECT_EQ(held.get(), -1);
}

}  // namespace
}  // namespace tarnu
