-- A queue at both ends, as Lua programs write one: a table with a first
-- and a last index. The same three phases and checksum as deque.um.
local function fold(h, v) return (h * 31 + v) % 1000003 end

local function run(n)
  local h = 0
  local q, first, last = {}, 0, -1
  for i = 0, n - 1 do last = last + 1; q[last] = i end
  while first <= last do
    local v = q[first]; q[first] = nil; first = first + 1
    h = fold(h, v)
  end
  for i = 0, n - 1 do first = first - 1; q[first] = i end
  while first <= last do
    local v = q[last]; q[last] = nil; last = last - 1
    h = fold(h, v)
  end
  for i = 0, n - 1 do
    last = last + 1; q[last] = i
    if last - first + 1 > 100 then
      local v = q[first]; q[first] = nil; first = first + 1
      h = fold(h, v)
    end
  end
  return h
end

local n = tonumber(arg[1]) or 100000
print(string.format("deque %d: %d", n, run(n)))
