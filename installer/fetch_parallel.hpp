#pragma once
// Downloading the package in 1 MiB chunks from up to three mirrors at once, several connections
// per mirror, into one buffer of the package's size.
//
// Work is handed out from a shared table of chunks (installer/chunk_table.hpp). A worker takes a
// run of waiting chunks, its share of what is left, and asks for it in one range request on the
// connection it keeps for the whole download, so a distant mirror costs a round trip per run
// rather than a handshake per chunk. Each chunk counts as done as soon as its last byte is in.
// When nothing waits, an idle connection fetches a second time the chunk that its holder is
// furthest from finishing, as long as it can expect to be there well before the holder (or, while
// speeds are not known, a chunk held for too long), and the first to finish wins; a holder that
// reaches a chunk finished elsewhere ends its request. So a slow mirror's run is taken over from
// its end by the fast ones. A connection that keeps failing drops out. fetchParallel runs its
// workers on threads of its own and joins them before it returns.

#include <cstdint>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "installer/fetch_context.hpp"
#include "installer/mirrors.hpp"

namespace tavrin {

// The package size as one mirror reports it for a one-byte range request.
[[nodiscard]] Result<int64_t> probeSize(const FetchContext& context, std::stop_token stop,
                                        const std::string& url);

// Package sizes already known per mirror id (from the speed probes): those mirrors are not asked
// again.
using KnownSizes = std::map<std::string, int64_t, std::less<>>;

// The whole package. Errors: "没有支持分块下载的镜像", "所有连接都失败了", or the stop
// token's cancellation.
[[nodiscard]] Result<Package> fetchParallel(const FetchContext& context, std::stop_token stop,
                                            const std::vector<Mirror>& mirrors,
                                            const std::function<std::string(const Mirror&)>& url,
                                            const KnownSizes& known = {});

}  // namespace tavrin
