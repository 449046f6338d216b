(module
  (memory (export "memory") 1 4)
  (table $t 1 8 funcref)
  (func (export "grow") (param i32) (result i32) local.get 0 memory.grow)
  (func (export "growTable") (param i32) (result i32) ref.null func local.get 0 table.grow $t)
  (func (export "size") (result i32) memory.size)
)
