;; A sealed module: alloc and seal, no imports, at most 512 pages.
(module
  (memory (export "memory") 1 512)
  (table 1 4096 funcref)
  (func (export "alloc") (param i32) (result i32) (i32.const 0))
  (func (export "seal") (param i32 i32) (result i32) (i32.const 0)))
