-- Attribute access on objects: reads, writes and augmented assignment of
-- instance and class attributes.
local Point = {scale = 3}
Point.__index = Point
function Point.new(x, y) return setmetatable({x = x, y = y}, Point) end

local function run(n)
  local p, q = Point.new(1, 2), Point.new(5, 7)
  local acc = 0
  for i = 0, n - 1 do
    p.x = (p.x + q.y) % 1009
    q.y = (q.y * p.scale + i) % 1013
    p.y = p.y + q.x
    acc = (acc + p.x + p.y + q.y) % 1000003
  end
  return acc
end

local n = tonumber(arg[1]) or 3000000
print(string.format("attrs %d: %d", n, run(n)))
