-- wrk script: anonymous sign-ups. Argument (after --): <publishable key>
local threads = {}
ok, other = 0, 0

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  wrk.method = "POST"
  wrk.path = "/auth/v1/signup"
  wrk.body = '{"data":{},"gotrue_meta_security":{}}'
  wrk.headers["apikey"] = args[1]
  wrk.headers["Authorization"] = "Bearer " .. args[1]
  wrk.headers["Content-Type"] = "application/json;charset=UTF-8"
end

function response(status)
  if status == 200 then ok = ok + 1 else other = other + 1 end
end

function done(summary, latency)
  local total_ok, total_other = 0, 0
  for _, t in ipairs(threads) do
    total_ok, total_other = total_ok + t:get("ok"), total_other + t:get("other")
  end
  io.write(string.format("RESULT ok=%d refused=0 other=%d requests=%d seconds=%.3f p50_us=%d p99_us=%d errors=%d\n",
    total_ok, total_other, summary.requests, summary.duration / 1e6,
    latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
