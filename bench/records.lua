-- Binary records: a million records of mixed fields packed with
-- string.pack and unpacked again, in the standard little-endian layout;
-- the fields are folded into the checksum.
local function run(n)
  local fmt = '<i4i2I2di8c4'
  local packed = {}
  for i = 0, n - 1 do
    packed[i + 1] = string.pack(fmt, i, -(i & 0x7fff), i & 0xffff, i * 0.5, i * 3, 'abcd')
  end
  local h = 0
  for k = 1, n do
    local a, b, c, d, e, s = string.unpack(fmt, packed[k])
    h = (h * 31 + a + b + c + math.floor(d) + e + #s) % 1000003
  end
  return h
end

print(run(tonumber(arg[1]) or 1000000))
