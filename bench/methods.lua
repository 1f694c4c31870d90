-- Method calls on objects: methods with and without arguments, methods
-- found along the bases, and methods of built-in types.
local Counter = {}
Counter.__index = Counter
function Counter.new() return setmetatable({n = 0}, Counter) end
function Counter:bump() self.n = self.n + 1; return self.n end
function Counter:add(k) self.n = (self.n + k) % 1000003; return self.n end

local Doubler = setmetatable({}, {__index = Counter})
Doubler.__index = Doubler
function Doubler.new() return setmetatable({n = 0}, Doubler) end
function Doubler:twice(k) return self:add(k) + self:add(k) end

local function run(n)
  local c = Doubler.new()
  local items = {}
  local acc = 0
  for i = 0, n - 1 do
    acc = (acc + c:bump() + c:twice(i)) % 1000003
    table.insert(items, i)
    if #items > 100 then table.remove(items) end
  end
  return acc + #items
end

local n = tonumber(arg[1]) or 2000000
print(string.format("methods %d: %d", n, run(n)))
