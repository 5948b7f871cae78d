-- wrk script: procedure calls from many signed-in users, round-robin over pre-built requests.
-- Arguments (after --): <tokens file, one access token a line> <earn|purchase> <publishable key>
-- purchase: every user buys hat_top, then every user glow_gold, then glow_cyan (all affordable
-- from the starting 500 coins); once every pair is used the calls are refusals ("already owned").
local requests = {}
local next_index = 0
counts = { ok = 0, refused = 0, other = 0 }
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local tokens = {}
  for line in io.lines(args[1]) do
    if #line > 0 then tokens[#tokens + 1] = line end
  end
  local kind, key = args[2], args[3]
  local function call(token, fn, body)
    return wrk.format("POST", "/rest/v1/rpc/" .. fn, {
      ["apikey"] = key,
      ["Authorization"] = "Bearer " .. token,
      ["Content-Type"] = "application/json",
      ["Content-Profile"] = "radidezez",
    }, body)
  end
  if kind == "earn" then
    for _, t in ipairs(tokens) do requests[#requests + 1] = call(t, "earn_coins", '{"p_amount":1}') end
  else
    for _, item in ipairs({ "hat_top", "glow_gold", "glow_cyan" }) do
      for _, t in ipairs(tokens) do
        requests[#requests + 1] = call(t, "purchase_item", '{"p_item":"' .. item .. '"}')
      end
    end
  end
end

function request()
  next_index = next_index % #requests + 1
  return requests[next_index]
end

function response(status)
  if status == 200 then
    counts.ok = counts.ok + 1
  elseif status == 400 then
    counts.refused = counts.refused + 1
  else
    counts.other = counts.other + 1
  end
end

function done(summary, latency, requests_summary)
  local ok, refused, other = 0, 0, 0
  for _, t in ipairs(threads) do
    local c = t:get("counts")
    ok, refused, other = ok + c.ok, refused + c.refused, other + c.other
  end
  io.write(string.format("RESULT ok=%d refused=%d other=%d requests=%d seconds=%.3f p50_us=%d p99_us=%d errors=%d\n",
    ok, refused, other, summary.requests, summary.duration / 1e6,
    latency:percentile(50), latency:percentile(99),
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
