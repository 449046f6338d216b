;; A table exported under a name the interface does not define.
(module
  (memory (export "memory") 1 16)
  (table (export "things") 1 8 funcref)
  (func (export "alloc") (param i32) (result i32) (i32.const 0))
  (func (export "detect") (param i32 i32) (result i64) (i64.const 0)))
