-- wrk script: signed-in TestEcho calls, one instance per connection.
--
-- wrk <options> -s signed_in_calls.lua URL -- MODE DIR CONNECTIONS THREADS
--   MODE signin: each thread opens instances and signs them in (Connect, then ProgramLogin),
--        appending every signed-in token to DIR/tokens; the rest of the run makes calls.
--   MODE calls: each thread takes its share of DIR/tokens and only makes calls.
-- DIR holds the request bodies the benchmark wrote: connect.json, login.json and call.json,
-- the last two with @TOKEN@ (and call.json @ID@) where each request puts its own.
-- A token is lent to one request at a time (the reply's id names it), so that no two calls
-- of one instance wait for each other on the server.

local threads = {}
local counter = 0

function setup(thread)
   thread:set("index", counter)
   counter = counter + 1
   table.insert(threads, thread)
end

local function slurp(path)
   local f = assert(io.open(path, "rb"))
   local text = f:read("*a")
   f:close()
   return text
end

-- A body with @TOKEN@ and @ID@ as pieces, in the order they come.
local function template(text)
   local pieces = {}
   local at = 1
   while true do
      local s, e, name = text:find("@(%u+)@", at)
      if not s then
         break
      end
      table.insert(pieces, text:sub(at, s - 1))
      table.insert(pieces, name)
      at = e + 1
   end
   table.insert(pieces, text:sub(at))
   assert(#pieces == 5, "a body needs @TOKEN@ and @ID@")
   return pieces
end

local function fill(t, token, id)
   local a = t[2] == "TOKEN" and token or id
   local b = t[4] == "TOKEN" and token or id
   return t[1] .. a .. t[3] .. b .. t[5]
end

local headers = { ["Content-Type"] = "application/json" }
local mode, dir
local connectRequest
local loginBody, callBody
local tokens = {}   -- index -> token
local free = {}     -- indices of tokens not lent out
local lent = {}     -- index -> true while a call of it is under way
local pending = {}  -- tokens opened, not signed in yet
local wanted = 0
local opened = 0
local nextRound = 1
apperrors = 0

function init(args)
   mode, dir = args[1], args[2]
   local connections, threadCount = tonumber(args[3]), tonumber(args[4])
   -- A spare pair: wrk's own check of the script takes one request before the run.
   wanted = math.floor(connections / threadCount) + 2
   connectRequest = wrk.format("POST", nil, headers, slurp(dir .. "/connect.json"))
   loginBody = template(slurp(dir .. "/login.json"))
   callBody = template(slurp(dir .. "/call.json"))
   if mode == "calls" then
      local all = {}
      for line in io.lines(dir .. "/tokens") do
         table.insert(all, line)
      end
      assert(#all > 0, "no signed-in tokens")
      for i = 1, wanted do
         tokens[i] = all[(index * wanted + i - 1) % #all + 1]
         free[#free + 1] = i
      end
   end
end

local function call(i)
   lent[i] = true
   return wrk.format("POST", nil, headers, fill(callBody, tokens[i], i))
end

function request()
   if mode == "signin" then
      local t = table.remove(pending)
      if t then
         tokens[#tokens + 1] = t
         return wrk.format("POST", nil, headers, fill(loginBody, t, 1000000 + #tokens))
      end
      if opened < wanted then
         opened = opened + 1
         return connectRequest
      end
   end
   local i = table.remove(free)
   if i then
      return call(i)
   end
   -- Every token is lent (or none is signed in yet): share one.
   if #tokens == 0 then
      return connectRequest
   end
   nextRound = nextRound % #tokens + 1
   return wrk.format("POST", nil, headers, fill(callBody, tokens[nextRound], 0))
end

function response(status, headers, body)
   if status ~= 200 or body:find('"error"', 1, true) then
      apperrors = apperrors + 1
   end
   local id = tonumber(body:match('"id":(%d+)'))
   if mode == "signin" then
      local token = body:match('"token":"(%x+)"')
      if token then
         table.insert(pending, token)
         return
      end
      if id and id >= 1000000 then
         -- A sign-in's reply: result 0 is a signed-in instance.
         local i = id - 1000000
         if body:find('"result":{"result":["i4",0]', 1, true) and tokens[i] then
            local f = assert(io.open(dir .. "/tokens", "a"))
            f:write(tokens[i], "\n")
            f:close()
            free[#free + 1] = i
         end
         return
      end
   end
   if id and lent[id] then
      lent[id] = nil
      free[#free + 1] = id
   end
end

function done(summary, latency, requests)
   local errors = 0
   for _, t in ipairs(threads) do
      errors = errors + (t:get("apperrors") or 0)
   end
   local e = summary.errors
   io.write(string.format(
      "WRK requests=%d duration_us=%d p50_us=%d p99_us=%d max_us=%d " ..
      "socket_errors=%d status_errors=%d app_errors=%d\n",
      summary.requests, summary.duration, latency:percentile(50), latency:percentile(99),
      latency.max, e.connect + e.read + e.write + e.timeout, e.status, errors))
end
