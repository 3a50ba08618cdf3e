// HTTP client against a private lighttpd on 127.0.0.1: 10,000 GETs of 4 KB over keep-alive
// through the connection pool and request cycle, beside python3's http.client doing the same
// (bench/http_python.py); and a 1 GB download read and discarded by the HTTP connection,
// beside curl writing to /dev/null; and a gzip body of 64 and 128 MB of zeros undone into
// memory by the client's gzip code, beside zlib's inflate doing the same into a buffer that
// doubles as it fills.
#include "lib/core/LogBase.h"
#include "lib/http/GzipMember.h"
#include "lib/http/HttpConnPool.h"
#include "lib/http/HttpConnectionRc.h"
#include "lib/http/HttpControl.h"
#include "lib/http/HttpRequest.h"
#include "lib/http/HttpResponseHeader.h"
#include "lib/http/HttpResult.h"
#include "lib/net/ConnectionSettings.h"
#include "lib/net/SocketParams.h"
#include "lib/http/tests/LighttpdFixture.h"
#include "testsupport/Process.h"
#include "testsupport/TempFiles.h"

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vorlane;

namespace {

// Each timed iteration of the keep-alive benchmark issues this many GETs, and its rate counter
// multiplies iterations by this count.
constexpr int kRequests = 10000;
// 1 << 30 is 1,073,741,824 bytes; as a uint64_t it keeps the byte totals below from overflowing 32
// bits.
constexpr uint64_t kBigSize = 1ULL << 30;

// The files of both measurements: 4 KB of random bytes and 1 GB of zeros, written out (the
// holes of a sparse file are zero-filled on every read) and read once, so that both clients
// find it in the page cache.
httptest::LighttpdServer &server()
{
    // The server is static, so it starts on the first call and every benchmark in the process
    // shares it.
    static httptest::LighttpdServer s;
    // A static const initialiser runs the shell command once; the && chain stops at the first
    // failing step, and callers check only ready(), so a missing 4k.bin shows up later as a body
    // that is not 4096 bytes.
    static const bool filled = testsupport::runCommand("head -c 4096 /dev/urandom > " + s.www() +
                                                       "/4k.bin && head -c " + std::to_string(kBigSize) + " /dev/zero > " +
                                                       s.www() + "/big.bin && cat " + s.www() + "/big.bin > /dev/null")
                                   .exit == 0;
    (void)filled;
    return s;
}

void BM_KeepAliveGets4k(benchmark::State &state)
{
    // Each benchmark checks the server before its loop and returns without timing anything when it
    // is not up.
    if (!server().ready()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    HttpControl options;
    _clsTls object;
    // The pool is created outside the timed loop and outlives every request, so later requests can
    // reuse its open connections instead of connecting anew.
    HttpConnPool pool;
    LogNull log;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            // The request, result and body are fresh for each GET, so nothing carries from one
            // response to the next.
            _voHttpRequest req;
            req.setRequestPath("/4k.bin");
            HttpResult result;
            DataBuffer body;
            SocketParams params(nullptr);
            // A request counts as failed when runRequest returns false or the body is not exactly
            // the 4096 bytes written, e.g. an error page.
            if (!pool.runRequest(options, object, nullptr, "127.0.0.1", server().port(), false, false, req, result,
                                 body, params, log) ||
                body.getSize() != 4096) {
                state.SkipWithError("request failed");
                return;
            }
        }
    }
    // kIsRate divides by elapsed time; with three iterations that is 30,000 requests over the
    // total wall time.
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRequests, benchmark::Counter::kIsRate);
}
// Real time is measured because most of a request is spent waiting on sockets, not on the CPU.
BENCHMARK(BM_KeepAliveGets4k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_PythonHttpClientGets4k(benchmark::State &state)
{
    if (!server().ready()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    // The rate python measures itself (its start-up stays out), averaged over the iterations.
    double sum = 0;
    int runs = 0;
    for (auto _ : state) {
        const auto r = testsupport::runCommand("python3 " VO_BENCH_DIR "/http_python.py " +
                                               std::to_string(server().port()) + " /4k.bin " +
                                               std::to_string(kRequests));
        double rate = 0;
        // The script's output must begin with "requests_per_second" followed by a number, or the
        // run is left out.
        if (std::sscanf(r.out.c_str(), "requests_per_second %lf", &rate) == 1) {
            sum += rate;
            ++runs;
        }
    }
    state.counters["requests_per_second"] = runs != 0 ? sum / runs : 0;
}
BENCHMARK(BM_PythonHttpClientGets4k)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Download1G(benchmark::State &state)
{
    if (!server().ready()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    HttpControl options;
    _clsTls object;
    HttpConnPool pool;
    LogNull log;
    for (auto _ : state) {
        // The connection's reference is given back by decRefCount before the success check, so it
        // is released on the failing path as well.
        HttpConnectionRc *conn = pool.findAddHttpConn("127.0.0.1", server().port(), false, true, options, object, log);
        SocketParams params(nullptr);
        StringBuffer header;
        HttpResponseHeader response;
        // The && chain runs the steps in order: open, send the request header, read, parse the
        // response header, read the body; a step runs only when every earlier one succeeded.
        const bool ok =
            conn->openHttpConnection(options, object, "127.0.0.1", server().port(), false, false, params, log) &&
            conn->sendRequestHeader(StringBuffer("GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), 30000, object,
                                    params, log) &&
            conn->readResponseHeader(options, nullptr, header, params, log) &&
            response.loadResponseHeader(header.getString(), log) &&
            conn->readResponseBody(options, response, nullptr, nullptr, true, params, log);
        conn->decRefCount();
        if (!ok) {
            state.SkipWithError("download failed");
            return;
        }
    }
    // The product is formed in 64 bits before the cast; 3 iterations give 3,221,225,472 bytes,
    // which fits in int64_t.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_Download1G)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlDownload1G(benchmark::State &state)
{
    if (!server().ready()) {
        state.SkipWithError("lighttpd did not start");
        return;
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server().port()) + "/big.bin";
    for (auto _ : state) {
        // -s keeps curl quiet and -o /dev/null discards the body; a nonzero exit status ends the
        // benchmark with an error.
        const auto r = testsupport::runCommand("curl -s -o /dev/null " + url);
        if (r.exit != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBigSize));
}
BENCHMARK(BM_CurlDownload1G)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// gzip (zlib level 6) of n bytes of zeros, made once per size.
const DataBuffer &zerosGzip(uint32_t n)
{
    // One compressed buffer is kept per size; std::map does not move its elements when others are
    // inserted, so returned references stay valid.
    static std::map<uint32_t, DataBuffer> made;
    // operator[] inserts an empty buffer on first use, and that empty size is what triggers
    // compression.
    DataBuffer &out = made[n];
    if (out.getSize() == 0) {
        std::vector<unsigned char> zeros(n, 0);
        z_stream z{};
        // windowBits 31 is 15 plus 16, which makes zlib write a gzip header and trailer around the
        // deflate data.
        deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives an upper bound on the output, so the single Z_FINISH call below has
        // room to finish the stream.
        std::vector<unsigned char> buf(deflateBound(&z, n));
        z.next_in = zeros.data();
        z.avail_in = n;
        z.next_out = buf.data();
        z.avail_out = static_cast<uInt>(buf.size());
        deflate(&z, Z_FINISH);
        out.append(buf.data(), static_cast<uint32_t>(z.total_out));
        deflateEnd(&z);
    }
    return out;
}

void BM_UnGzipZeros(benchmark::State &state)
{
    // The argument is in MiB: 64 << 20 is 67,108,864 bytes and 128 << 20 is 134,217,728, both
    // within uint32_t.
    const uint32_t n = static_cast<uint32_t>(state.range(0)) << 20;
    // Compression happens before the timed loop, so only decompression is measured.
    const DataBuffer &gz = zerosGzip(n);
    LogNull log;
    for (auto _ : state) {
        // A new buffer each iteration puts the output's growth inside the timing, as it is on the
        // zlib side.
        DataBuffer out;
        if (!Gzip::unGzipSource(gz, out, log, nullptr, 0) || out.getSize() != n) {
            state.SkipWithError("ungzip failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_UnGzipZeros)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ZlibGunzipZeros(benchmark::State &state)
{
    const uint32_t n = static_cast<uint32_t>(state.range(0)) << 20;
    const DataBuffer &gz = zerosGzip(n);
    for (auto _ : state) {
        // Output starts at 64 KiB and doubles; reaching 64 MiB takes 10 doublings.
        std::vector<unsigned char> out(1 << 16);
        z_stream z{};
        // windowBits 31 makes inflate expect the gzip header written by zerosGzip.
        inflateInit2(&z, 31);
        z.next_in = const_cast<unsigned char *>(gz.getData());
        z.avail_in = gz.getSize();
        int rc = Z_OK;
        // The loop goes on while inflate returns Z_OK; Z_STREAM_END or any error ends it, and the
        // check below tells them apart.
        while (rc == Z_OK) {
            // The buffer doubles only once it is full, and next_out is recomputed on every pass
            // because resize can move the data.
            if (z.total_out == out.size())
                out.resize(out.size() * 2);
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            rc = inflate(&z, Z_NO_FLUSH);
        }
        const uLong total = z.total_out;
        inflateEnd(&z);
        // Success needs both the end of the stream and exactly n output bytes.
        if (rc != Z_STREAM_END || total != n) {
            state.SkipWithError("zlib inflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// The same sizes and settings as BM_UnGzipZeros, so the two rows compare directly.
BENCHMARK(BM_ZlibGunzipZeros)->Arg(64)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
