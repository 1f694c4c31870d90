-- Allocation and release of short-lived objects: tuples, lists, dicts,
-- instances and strings, with a few of them kept alive.
local function run(n)
  local keep = nil
  local total = 0
  for i = 0, n - 1 do
    local t = {i, i + 1, i + 2}
    local l = {i, t}
    local d = {a = i, b = l}
    local node = {value = i, next = keep}
    if i % 100 == 0 then keep = node end
    local s = tostring(i)
    total = (total + t[3] + #l + d.a + node.value + #s) % 1000003
  end
  local depth = 0
  while keep ~= nil do depth = depth + 1; keep = keep.next end
  return total, depth
end

local n = tonumber(arg[1]) or 1000000
local total, depth = run(n)
print(string.format("alloc %d: %d %d", n, total, depth))
