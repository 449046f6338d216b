(module
  (memory 1)
  (data (i32.const 16) "hello")
  (data $passive "world")
  (table $t 4 funcref)
  (elem $fns func $seven $eight)
  (func $seven (result i32) i32.const 7)
  (func $eight (result i32) i32.const 8)
  (func (export "i32.rem_s") (param i32 i32) (result i32) local.get 0 local.get 1 i32.rem_s)
  (func (export "i32.div_s") (param i32 i32) (result i32) local.get 0 local.get 1 i32.div_s)
  (func (export "i32.shr_s") (param i32 i32) (result i32) local.get 0 local.get 1 i32.shr_s)
  (func (export "i32.shl") (param i32 i32) (result i32) local.get 0 local.get 1 i32.shl)
  (func (export "i32.rotl") (param i32 i32) (result i32) local.get 0 local.get 1 i32.rotl)
  (func (export "i32.clz") (param i32) (result i32) local.get 0 i32.clz)
  (func (export "i32.popcnt") (param i32) (result i32) local.get 0 i32.popcnt)
  (func (export "i32.lt_s") (param i32 i32) (result i32) local.get 0 local.get 1 i32.lt_s)
  (func (export "i32.lt_u") (param i32 i32) (result i32) local.get 0 local.get 1 i32.lt_u)
  (func (export "i64.mul") (param i64 i64) (result i64) local.get 0 local.get 1 i64.mul)
  (func (export "i64.shr_u") (param i64 i64) (result i64) local.get 0 local.get 1 i64.shr_u)
  (func (export "i64.ctz") (param i64) (result i64) local.get 0 i64.ctz)
  (func (export "i64.extend_i32_s") (param i32) (result i64) local.get 0 i64.extend_i32_s)
  (func (export "i64.extend_i32_u") (param i32) (result i64) local.get 0 i64.extend_i32_u)
  (func (export "i32.wrap_i64") (param i64) (result i32) local.get 0 i32.wrap_i64)
  (func (export "i32.extend8_s") (param i32) (result i32) local.get 0 i32.extend8_s)
  (func (export "i64.extend16_s") (param i64) (result i64) local.get 0 i64.extend16_s)
  (func (export "f32.min") (param f32 f32) (result f32) local.get 0 local.get 1 f32.min)
  (func (export "f64.max") (param f64 f64) (result f64) local.get 0 local.get 1 f64.max)
  (func (export "f32.nearest") (param f32) (result f32) local.get 0 f32.nearest)
  (func (export "f64.copysign") (param f64 f64) (result f64) local.get 0 local.get 1 f64.copysign)
  (func (export "f32.neg") (param f32) (result f32) local.get 0 f32.neg)
  (func (export "i32.trunc_f32_s") (param f32) (result i32) local.get 0 i32.trunc_f32_s)
  (func (export "i32.trunc_sat_f32_s") (param f32) (result i32) local.get 0 i32.trunc_sat_f32_s)
  (func (export "i32.trunc_sat_f64_u") (param f64) (result i32) local.get 0 i32.trunc_sat_f64_u)
  (func (export "i64.trunc_sat_f64_s") (param f64) (result i64) local.get 0 i64.trunc_sat_f64_s)
  (func (export "f64.convert_i64_u") (param i64) (result f64) local.get 0 f64.convert_i64_u)
  (func (export "f32.demote_f64") (param f64) (result f32) local.get 0 f32.demote_f64)
  (func (export "i32.load8_s") (param i32) (result i32) local.get 0 i32.load8_s)
  (func (export "i64.load16_u") (param i32) (result i64) local.get 0 i64.load16_u)
  (func (export "store_load") (param i32 i64) (result i64)
    local.get 0 local.get 1 i64.store offset=3 local.get 0 i64.load offset=3)
  (func $swap (export "swap") (param i32 i32) (result i32 i32) local.get 1 local.get 0)
  (func (export "sub_swapped") (param i32 i32) (result i32)
    local.get 0 local.get 1
    block (param i32 i32) (result i32 i32) call $swap end
    i32.sub)
  (func (export "br_table") (param i32) (result i32)
    block $b2 (result i32)
      block $b1 (result i32)
        block $b0 (result i32)
          i32.const 100 local.get 0 br_table $b0 $b1 $b2
        end
        i32.const 1 i32.add return
      end
      i32.const 2 i32.add return
    end
    i32.const 3 i32.add)
  (func (export "loop_sum") (param i32) (result i64) (local i64)
    block $done
      loop $next
        local.get 0 i32.eqz br_if $done
        local.get 1 local.get 0 i64.extend_i32_u i64.add local.set 1
        local.get 0 i32.const 1 i32.sub local.set 0
        br $next
      end
    end
    local.get 1)
  (func (export "select") (param i32) (result i64) i64.const 10 i64.const 20 local.get 0 select)
  (func (export "if_else") (param i32) (result i32)
    local.get 0 if (result i32) i32.const 11 else i32.const 22 end)
  (func (export "early_branch_values") (param i32) (result i32)
    i32.const 5
    block (result i32)
      i32.const 1 i32.const 2 i32.const 3
      local.get 0 br_if 0
      drop drop
    end
    i32.add)
  (func (export "bulk") (result i32)
    i32.const 100 i32.const 16 i32.const 5 memory.copy
    i32.const 105 i32.const 0 i32.const 5 memory.init $passive
    data.drop $passive
    i32.const 200 i32.const 0x41 i32.const 3 memory.fill
    i32.const 100 i32.load8_u i32.const 105 i32.load8_u i32.add i32.const 202 i32.load8_u i32.add)
  (func (export "dropped_init") i32.const 0 i32.const 0 i32.const 1 memory.init $passive)
  (func (export "tables") (result i32)
    i32.const 1 i32.const 0 i32.const 2 table.init $t $fns
    elem.drop $fns
    i32.const 3 i32.const 1 i32.const 1 table.copy $t $t
    ref.null func i32.const 2 table.grow $t drop
    i32.const 3 call_indirect $t (result i32)
    table.size $t i32.add)
  (func (export "memory.grow") (param i32) (result i32) local.get 0 memory.grow)
  (global $g (export "counter") (mut i64) (i64.const 40))
  (func (export "bump") (result i64) global.get $g i64.const 2 i64.add global.set $g global.get $g)

  (func (export "loop_params") (result i32) (local $x i32)
    i32.const 0
    loop $l (param i32) (result i32)
      local.tee $x
      i32.const 1 i32.add
      local.get $x i32.const 9 i32.lt_u
      br_if $l
    end)
  (func (export "branch_out_of_function") (param i32) (result i32)
    i32.const 1 i32.const 2 i32.const 3
    local.get 0 br_if 0
    drop drop)
  (func $depth (export "depth") (param i32) (result i32)
    local.get 0 i32.eqz if (result i32) i32.const 0 else
      local.get 0 i32.const 1 i32.sub call $depth i32.const 1 i32.add end)
)
