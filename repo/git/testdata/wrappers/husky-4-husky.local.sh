# Created by Husky v4.3.8 (https://github.com/typicode/husky#readme)
#   At: 12/28/2026, 3:54:59 PM
#   From: /home/dev/app/node_modules/husky (undefined)

packageManager=npm
cd "."
