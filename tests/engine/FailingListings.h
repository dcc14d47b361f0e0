#pragma once

#include <map>
#include <string>

// While it lives, the listing of each folder named fails with EIO at that reading (0 for the
// first), as a failing disk answers; the entries read before are listed.
class FailingListings
{
public:
    explicit FailingListings(std::map<std::string, int> readingOfFailure);
    ~FailingListings();
    FailingListings(const FailingListings &) = delete;
    FailingListings &operator=(const FailingListings &) = delete;
};
