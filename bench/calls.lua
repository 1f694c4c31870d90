-- Calls of every kind: plain functions, defaults, keywords, varargs,
-- closures and built-in functions. One checksum line.
local function add(a, b) return a + b end
local function with_default(a, b) b = b or 1; return a + b end
local function star(...) return select('#', ...) end
local function make_adder(k) return function(x) return x + k end end

local function run(n)
  local acc = 0
  local inc = make_adder(3)
  for i = 0, n - 1 do
    acc = add(acc, i) % 1000003
    acc = with_default(acc) + with_default(i, 2)
    acc = acc + star(i, i, i) + inc(i)
    acc = math.abs(acc - 7) % 1000003
  end
  return acc
end

local n = tonumber(arg[1]) or 2000000
print(string.format("calls %d: %d", n, run(n)))
