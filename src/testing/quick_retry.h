// Retry settings and mirror sets for tests: the product's policy with waits of
// milliseconds, so that a failing server costs a test a fraction of a second.
#pragma once

#include <vector>

#include "update/remote/mirror_fetch.h"
#include "update/source/retry_policy.h"

namespace orv::testing {

inline RetrySettings quickRetry(int budgetMs = 300) {
    RetrySettings retry;
    retry.budgetMs = budgetMs;
    retry.firstDelayMs = 5;
    retry.maxDelayMs = 50;
    retry.mirrorRestMs = 20;
    retry.pointerGraceMs = 300;
    return retry;
}

inline MirrorSet testMirrors(std::vector<BaseUrl> urls, HttpTimings timings, RetrySettings retry = quickRetry()) {
    MirrorSet mirrors;
    mirrors.urls = std::move(urls);
    mirrors.timings = timings;
    mirrors.retry = retry;
    return mirrors;
}

}  // namespace orv::testing
