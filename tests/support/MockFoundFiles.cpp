/*
 * Installs the mock as the found-files services for its lifetime and removes it on destruction.
 * This file also holds the single explicit instantiation of its Nice and Strict wrappers, which
 * the header's extern declarations refer to.
 */
#include "tests/support/MockFoundFiles.h"

namespace testing_support {

MockFoundFiles::MockFoundFiles() { setFoundFiles(this); }
MockFoundFiles::~MockFoundFiles() { setFoundFiles(nullptr); }

}  // namespace testing_support

// Explicit instantiation definitions: the wrappers and every mocked method are compiled here once.
template class testing::NiceMock<testing_support::MockFoundFiles>;
template class testing::StrictMock<testing_support::MockFoundFiles>;
