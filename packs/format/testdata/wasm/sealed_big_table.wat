(module
  (memory (export "memory") 1 512)
  (table 1 8192 funcref)
  (func (export "alloc") (param i32) (result i32) (i32.const 0))
  (func (export "seal") (param i32 i32) (result i32) (i32.const 0)))
