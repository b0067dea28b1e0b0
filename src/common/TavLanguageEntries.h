// The language catalogue: section, key and built-in text of every entry. Section and key
// names are what language files carry, misspellings included.
// NOLINTBEGIN
#define SLATEHUB_LANGUAGE_ENTRIES(X)                                                               \
    X(DEVICE_DETAILED, ALL_APP, "所有应用")                                                        \
    X(DEVICE_DETAILED, APP_MANAGE, "应用管理")                                                     \
    X(DEVICE_DETAILED, BATTERY, "电量：")                                                          \
    X(DEVICE_DETAILED, BTN_UNINSTALL_APP, "卸载应用")                                              \
    X(DEVICE_DETAILED, COL_APP_NAME, "应用名称")                                                   \
    X(DEVICE_DETAILED, COL_PACKAGE_NAME, "包名")                                                   \
    X(DEVICE_DETAILED, COL_VERSION, "版本")                                                        \
    X(DEVICE_DETAILED, PROMPT_PLEASE_SELECT_UNINSTALL_APP, "请选择要卸载的应用！")                 \
    X(DEVICE_DETAILED, PROMPT_SURE_UNINSTALL_APP, "确定要卸载选中的应用吗？")                      \
    X(DEVICE_DETAILED, RELEASE, "版本：")                                                          \
    X(DEVICE_DETAILED, SELECT_APP_COUNT, "已选%d个")                                               \
    X(DEVICE_DETAILED, STORAGE, "存储：")                                                          \
    X(DEVICE_DETAILED, TITLE, "详细信息")                                                          \
    X(DEVICE_DETAILED, VENDOR, "品牌：")                                                           \
    X(DEVICE_DETAILED, TITLE_TABLET, "详细信息：%s号位，序列号 %s")                                \
    X(DEVICE_DETAILED, INSTALLED_SPLITS, "已安装的拆分：%s")                                       \
    X(DEVICE_DETAILED, TITLE_NAMED_TABLET, "详细信息：%s号位 %s，序列号 %s")                       \
    X(DEVICE_DETAILED, COL_STATE, "状态")                                                          \
    X(DEVICE_DETAILED, STATE_REMOVING, "正在卸载…")                                                \
    X(DEVICE_DETAILED, STATE_NOT_REMOVED, "未卸载：%s")                                            \
    X(GROUP_EDIT, BTN_CANCEL, "取消")                                                              \
    X(GROUP_EDIT, BTN_OK, "确定")                                                                  \
    X(GROUP_EDIT, GROUP_NAME, "请输入分组名称：")                                                  \
    X(GROUP_EDIT, TITLE, "建立分组：")                                                             \
    X(GROUP_EDIT, PROMPT_CREATE_GROUP_FAILED, "分组建立失败！")                                    \
    X(GROUP_EDIT, PROMPT_ENTER_GROUP_NAME, "请输入分组名称！")                                     \
    X(GROUP_EDIT, PROMPT_UPDATE_GROUP_FAILED, "分组修改失败！")                                    \
    X(GROUP_EDIT, TITLE_RENAME, "修改分组")                                                        \
    X(GROUP_SELECT, BTN_CANCEL, "取消")                                                            \
    X(GROUP_SELECT, BTN_OK, "确定")                                                                \
    X(GROUP_SELECT, COL_GROUP_ID, "分组id")                                                        \
    X(GROUP_SELECT, COL_GROUP_NAME, "分组名称")                                                    \
    X(GROUP_SELECT, PROMPT_SELECT_GROUP, "请选择分组！")                                           \
    X(GROUP_SELECT, TITLE, "选择分组")                                                             \
    X(INSTALL_APP, ALL_APP, "所有应用")                                                            \
    X(INSTALL_APP, BTN_INSTALL_APP, "安装应用")                                                    \
    X(INSTALL_APP, COL_APP_GROUP, "所属分组")                                                      \
    X(INSTALL_APP, COL_APP_ID, "应用id")                                                           \
    X(INSTALL_APP, COL_APP_NAME, "应用名称")                                                       \
    X(INSTALL_APP, COL_GROUP_ID, "分组id")                                                         \
    X(INSTALL_APP, MENU_ALL_APP, "所有应用")                                                       \
    X(INSTALL_APP, MENU_APP_GROUP, "应用分组")                                                     \
    X(INSTALL_APP, PROMPT_SELECT_INSTALL_APP, "请选择要安装的应用！")                              \
    X(INSTALL_APP, SELECT_APP_COUNT, "已选%d个")                                                   \
    X(INSTALL_APP, TITLE, "安装应用")                                                              \
    X(INSTALL_APP, PROMPT_CONFIRM_INSTALL, "将 %s 个应用（%s）安装到 %s 台平板上吗？")             \
    X(INSTALL_APP, COL_APP_FILE, "文件")                                                           \
    X(LOGIN, CANCEL, "取消")                                                                       \
    X(LOGIN, ENTER_PASSWORD, "请输入用户密码")                                                     \
    X(LOGIN, LOGIN_INFO, "登录信息")                                                               \
    X(LOGIN, LOGIN, "登录")                                                                        \
    X(LOGIN, PROMPT_DATABASE_CANNOT_OPEN, "无法打开数据库文件 %s：%s")                             \
    X(LOGIN, PROMPT_DATABASE_DAMAGED, "数据库文件 %s 已损坏或不是数据库：%s")                      \
    X(LOGIN, PROMPT_DATABASE_EMPTY, "数据库文件 %s 是空文件（0 字节）！")                          \
    X(LOGIN, PROMPT_DATABASE_FAILED, "数据库文件 %s 无法使用：%s")                                 \
    X(LOGIN, PROMPT_DATABASE_LOCKED, "数据库文件 %s 被其他程序锁定，等待超时！")                   \
    X(LOGIN, PROMPT_DATABASE_MISSING, "数据库文件 %s 不存在！")                                    \
    X(LOGIN, PROMPT_DATABASE_NO_COLUMN, "数据库文件 %s 缺少数据列 %s！")                           \
    X(LOGIN, PROMPT_DATABASE_NO_PASSWORD, "数据库文件 %s 中没有登录密码！")                        \
    X(LOGIN, PROMPT_DATABASE_NO_TABLE, "数据库文件 %s 缺少数据表 %s！")                            \
    X(LOGIN, PROMPT_PASSWORD_ERROR, "登录密码不正确！")                                            \
    X(LOGIN, PROMPT_PLEASE_ENTER_PASSWORD, "请输入登录密码！")                                     \
    X(LOGIN, TITLE, "Slatehub")                                                                    \
    X(MAIN, BTN_SELECT_ALL, "全选")                                                                \
    X(MAIN, BTN_SELECT_CANCEL, "取消")                                                             \
    X(MAIN, BTN_SELECT_INVERT, "反选")                                                             \
    X(MAIN, HINT_LANGUAGE, "选择语言")                                                             \
    X(MAIN, HINT_SYS_SET, "系统设置")                                                              \
    X(MAIN, HINT_TASK_DETAIL, "任务详细信息")                                                      \
    X(MAIN, MENU_DELETE_FILE, "回收文件")                                                          \
    X(MAIN, MENU_INSTALL_APP, "安装应用")                                                          \
    X(MAIN, MENU_SEND_FILE, "分发文件")                                                            \
    X(MAIN, MENU_SHUTDOWN, "一键关机")                                                             \
    X(MAIN, MENU_UNINSTALL_APP, "卸载应用")                                                        \
    X(MAIN, NOT_DETECTED_DEVICE, "没检测到平板")                                                   \
    X(MAIN, PROMPT_CONFIRM_DEL_FILE, "确定要回收选择设备的文件吗？")                               \
    X(MAIN, PROMPT_CONFIRM_SHUTDOWN_DEVICE, "确定要关闭选择设备吗？")                              \
    X(MAIN, PROMPT_PLEASE_SEL_DEL_FILE_DEVICE, "请选择要回收文件的设备！")                         \
    X(MAIN, PROMPT_PLEASE_SEL_INSTALL_APP_DEVICE, "请选择要安装应用的设备！")                      \
    X(MAIN, PROMPT_PLEASE_SEL_SEND_FILE_DEVICE, "请选择要分发文件的设备！")                        \
    X(MAIN, PROMPT_PLEASE_SEL_SHUTDOWN_DEVICE, "请选择要关机的设备！")                             \
    X(MAIN, PROMPT_PLEASE_SEL_UNINSTALL_APP_DEVICE, "请选择要卸载应用的设备！")                    \
    X(MAIN, PROMPT_UNLISTED_ROOT_PORTS,                                                            \
      "USB根端口 %s 上有平板，但 Config.ini 没有列出它们，这些平板没有编号")                       \
    X(MAIN, PROMPT_PLACE_PROBLEMS, "集线器布局有问题，有些平板没有编号：%s")                       \
    X(MAIN, SELECT_DEVICE_COUNT, "已经选择%d个设备")                                               \
    X(MAIN, TASK_HINT, "在这里查看详细信息")                                                       \
    X(MAIN, TITLE, "Slatehub")                                                                     \
    X(MAIN, BTN_REFRESH, "刷新")                                                                   \
    X(MAIN, PROMPT_REFRESH_WAIT_FOR_TASKS,                                                         \
      "有任务正在执行，刷新会重启adb服务并让它们失败。等这些任务结束后再刷新吗？")                 \
    X(MAIN, TILE_SIZE, "图块大小")                                                                 \
    X(MAIN, HINT_TILE_SIZE, "图块大小：拖动滑块，或按住Ctrl转动滚轮")                              \
    X(MAIN, BTN_PLACES, "全部位置")                                                                \
    X(MAIN, HINT_PLACES, "显示推车的每个位置，包括空位；不按下时只显示平板")                       \
    X(MAIN, BTN_TICK_FAILED, "勾选失败的")                                                         \
    X(MAIN, HINT_TICK_FAILED, "只勾选上一次任务失败的平板，以便再做一次")                          \
    X(MAIN, TILE_UNAUTHORIZED, "请在平板上允许USB调试")                                            \
    X(MAIN, TILE_OFFLINE, "离线")                                                                  \
    X(MAIN, TILE_OTHER_STATE, "暂不可用：%s")                                                      \
    X(MAIN, TILE_JOB_WAITING, "等待")                                                              \
    X(MAIN, TILE_JOB_WORKING, "进行中 %s/%s")                                                      \
    X(MAIN, PROMPT_UNLISTED_ROOT_PORTS_IN,                                                         \
      "USB根端口 %s 上有平板，但 %s 没有列出它们，这些平板没有编号")                               \
    X(MAIN, TILE_NO_SCREEN, "暂无屏幕画面")                                                        \
    X(MAIN, TILE_NO_PERMISSIONS,                                                                   \
      "没有USB权限：请安装udev规则，加入plugdev组，"                                \
      "再重新插拔平板 %s")                                                                         \
    X(MAIN, HINT_NO_PERMISSIONS,                                                                   \
      "adb 没有权限打开这台平板的USB设备 %s。"                                       \
      "请安装Android设备的udev规则"                                                        \
      "（Debian：软件包 android-sdk-platform-tools-common）"                                 \
      "，并加入plugdev组或在本机座席上登录。"                                       \
      "然后把已经插着的平板拔下再插上："                                           \
      "规则只对新接入的设备生效。")                                                                \
    X(PROFILE, NAME_INVALID, "方案名称不能为空，首尾不能有空格，不能含控制字符，最多 64 个字符")   \
    X(PROFILE, NAME_TAKEN, "已有名为 [%s] 的方案")                                                 \
    X(PROFILE, NOT_FOUND, "没有名为 [%s] 的方案")                                                  \
    X(PROFILE, PACKAGE_INVALID, "不是包名：[%s]")                                                  \
    X(PROFILE, NO_TABLES, "这个库还没有方案表（以只读方式打开？）")                                \
    X(PROFILE, REASON_MISSING, "未安装")                                                           \
    X(PROFILE, REASON_OUTDATED, "版本 %s 低于 %s")                                                 \
    X(PROFILE, REASON_VERSION_UNKNOWN, "无法读取已安装的版本")                                     \
    X(PROFILE, REASON_EXTRA, "在要移除的列表中")                                                   \
    X(PROFILE, REASON_FILE_MISSING, "缺少 %s")                                                     \
    X(PROFILE, REASON_FILE_SIZE, "%s 有 %s 字节，应为 %s")                                         \
    X(PROFILE, REASON_NO_SYNC_FOLDER, "同步目录不存在")                                            \
    X(PROFILE, REASON_UNREAD, "无法读取设备上的应用和文件：%s")                                    \
    X(PROFILE, READ_TABLET, "读取设备：[%s] 的应用和文件")                                         \
    X(PROFILE, TASK_WITH_REASON, "%s（%s）")                                                       \
    X(PROFILE, TILE_MATCHES, "符合方案")                                                           \
    X(PROFILE, TILE_DIFFERS, "与方案不符")                                                         \
    X(PROFILE, TILE_APPLYING, "正在应用方案")                                                      \
    X(PROFILE, TILE_READING, "正在读取方案状态")                                                   \
    X(PROFILE, TILE_UNREAD, "无法对照方案读取")                                                    \
    X(PROFILE, TIP_STATE, "方案 [%s]：%s")                                                         \
    X(PROFILE, GAP_OF, "%s：%s")                                                                   \
    X(PROFILE, BTN_TICK_DIFFERING, "勾选不符的")                                                   \
    X(PROFILE, BTN_EXPORT_INVENTORY, "导出清单")                                                   \
    X(PROFILE, EXPORT_TITLE, "导出本推车的清单")                                                   \
    X(PROFILE, EXPORT_FILTER, "CSV 文件 (*.csv)")                                                  \
    X(PROFILE, EXPORT_DONE, "已将 %s 台平板的清单写入 %s")                                         \
    X(PROFILE, EXPORT_FAILED, "无法写入 %s：%s")                                                   \
    X(PROFILE, EXPORT_UNREAD, "%s 台平板无法读取，不在表中")                                       \
    X(PROFILE, GROUP_TITLE, "方案")                                                                \
    X(PROFILE, CART_PROFILE, "本推车的方案：")                                                     \
    X(PROFILE, CART_NONE, "（无）")                                                                \
    X(PROFILE, APPLY_ON_ARRIVAL, "平板接入时自动应用")                                             \
    X(PROFILE, BTN_NEW, "新建方案…")                                                               \
    X(PROFILE, BTN_DELETE, "删除方案")                                                             \
    X(PROFILE, PROMPT_DELETE, "确定删除方案 [%s] 吗？")                                            \
    X(PROFILE, EDIT_TITLE, "新建方案")                                                             \
    X(PROFILE, EDIT_NAME, "名称：")                                                                \
    X(PROFILE, EDIT_APPS, "应用（至少为库中的版本）")                                              \
    X(PROFILE, EDIT_FILES, "同步目录中的文件和文件夹")                                             \
    X(PROFILE, EDIT_REMOVE, "要移除的包（以空格分隔）：")                                          \
    X(PROFILE, EDIT_GRANT, "安装时授予运行时权限（Android 6 及以上）")                             \
    X(PROFILE, EDIT_NO_VERSION, "无法从 %s 存储的 APK 读取版本号")                                 \
    X(PROFILE, EDIT_SAME_PACKAGE, "%s 和 %s 是同一个包 %s")                                        \
    X(PROFILE, EDIT_REMOVE_OWN, "%s 是 %s 的包，又在要移除的列表中")                               \
    X(MAIN, SELECT_TABLETS, "已选择 %d 台平板")                                                    \
    X(MAIN, BTN_CLEAR_RESULTS, "清除结果")                                                         \
    X(MAIN, HINT_CLEAR_RESULTS, "清除图块上的任务结果，包括未解决的失败")                          \
    X(MAIN, HINT_TICK_OPEN_FAILED,                                                                 \
      "只勾选有未解决失败的平板：直到同一工作在该平板上成功，或清除结果")                          \
    X(MAIN, TILE_OPEN_FAILURES, "未解决的失败：")                                                  \
    X(MAIN, TILE_OPEN_FAILURE, "任务 %s：%s：%s")                                                  \
    X(MAIN, TILE_JOB_SHARE, "进行中 %s/%s · %s%%")                                                 \
    X(MAIN, TILE_JOB_STOPPED, "已停止")                                                            \
    X(MAIN, TILE_LOCATE, "定位")                                                                   \
    X(MAIN, TILE_DETAILS, "详细")                                                                  \
    X(MAIN, BTN_STOP_JOBS, "停止")                                                                 \
    X(MAIN, HINT_STOP_JOBS, "停止正在运行的任务")                                                  \
    X(MAIN, PROMPT_CONFIRM_STOP_JOBS,                                                              \
      "停止正在运行的任务吗？平板上正在执行的命令会被结束，尚未开始的工作不再进行。")              \
    X(MAIN, PROMPT_QUIT_WHILE_JOBS, "任务仍在运行。选“是”停止任务并退出，选“否”继续运行。")        \
    X(MAIN, BTN_CANCEL_REFRESH, "取消刷新")                                                        \
    X(MAIN, PROMPT_REFRESH_WAITING, "刷新正在等待运行中的任务结束")                                \
    X(MAIN, MENU_TICK_ALLOWED, "平板允许USB调试后自动勾选")                                        \
    X(MAIN, PROMPT_MORE_ITEMS, "……另有 %s 项")                                                     \
    X(MAIN, HINT_SHORTCUT, "%s（%s）")                                                             \
    X(MAIN, CART_READY, "已连接")                                                                  \
    X(MAIN, CART_TABLETS, "%s 台平板")                                                             \
    X(SEND_FILE, ALL_FILE, "所有文件")                                                             \
    X(SEND_FILE, BTN_SEND_FILE, "分发文件")                                                        \
    X(SEND_FILE, COL_FILE_NAME, "文件名称")                                                        \
    X(SEND_FILE, COL_FILE_SIZE, "文件尺寸")                                                        \
    X(SEND_FILE, PROMPT_PLEASE_SEL_SEND_FILE, "请选择要发送的文件！")                              \
    X(SEND_FILE, SELECT_FILE_COUNT, "已选%d个")                                                    \
    X(SEND_FILE, TITLE, "分发文件")                                                                \
    X(SEND_FILE, PROMPT_CONFIRM_SEND, "将 %s 项（%s）分发到 %s 台平板上吗？")                      \
    X(SYS_SETTING, ALL_APP, "所有应用")                                                            \
    X(SYS_SETTING, ALL_FILE, "所有文件")                                                           \
    X(SYS_SETTING, BTN_APP_ADD_TO_GROUP, "添加到")                                                 \
    X(SYS_SETTING, BTN_APP_DEL_FROM_GROUP, "从分组删除")                                           \
    X(SYS_SETTING, BTN_CREAE_GROUP, "新建分组")                                                    \
    X(SYS_SETTING, BTN_DELETE_APP, "从服务器删除")                                                 \
    X(SYS_SETTING, BTN_DEL_FILE, "删除所选文件")                                                   \
    X(SYS_SETTING, BTN_DEL_GROUP, "删除分组")                                                      \
    X(SYS_SETTING, BTN_IMPORT_APP, "导入新应用")                                                   \
    X(SYS_SETTING, BTN_IMPORT_FILE, "导入新文件")                                                  \
    X(SYS_SETTING, BTN_IMPORT_PATH, "导入文件夹")                                                  \
    X(SYS_SETTING, BTN_UPDATE_GROUP, "修改分组")                                                   \
    X(SYS_SETTING, COL_APP_GROUP_TAB1, "所属分组")                                                 \
    X(SYS_SETTING, COL_APP_GROUP_TAB2, "所属分组")                                                 \
    X(SYS_SETTING, COL_APP_ID_TAB1, "应用id")                                                      \
    X(SYS_SETTING, COL_APP_ID_TAB2, "应用id")                                                      \
    X(SYS_SETTING, COL_APP_NAME_TAB1, "应用名称")                                                  \
    X(SYS_SETTING, COL_APP_NAME_TAB2, "应用名称")                                                  \
    X(SYS_SETTING, COL_FILE_ID, "文件id")                                                          \
    X(SYS_SETTING, COL_FILE_NAME, "文件名称")                                                      \
    X(SYS_SETTING, COL_FILE_SIZE, "文件尺寸")                                                      \
    X(SYS_SETTING, COL_GROUP_ID_TAB1, "分组id")                                                    \
    X(SYS_SETTING, COL_GROUP_ID_TAB2, "分组id")                                                    \
    X(SYS_SETTING, CONFIRM_PWD, "请输入确认密码：")                                                \
    X(SYS_SETTING, GROUP_APP_TITLE, "所有应用")                                                    \
    X(SYS_SETTING, MENU_ALL_APP, "所有应用")                                                       \
    X(SYS_SETTING, MENU_APP_GROUP, "应用分组")                                                     \
    X(SYS_SETTING, MENU_APP_MANAGE, "应用管理")                                                    \
    X(SYS_SETTING, MENU_FILE_MANAGE, "文件管理")                                                   \
    X(SYS_SETTING, MENU_GROUP_MANAGE, "分组管理")                                                  \
    X(SYS_SETTING, MENU_MODIFY_PASSWORD, "更改密码")                                               \
    X(SYS_SETTING, MENU_SETTING, "基本设置")                                                       \
    X(SYS_SETTING, MODIFY_PWD, "确定")                                                             \
    X(SYS_SETTING, NEW_PWD, "请输入新密码：")                                                      \
    X(SYS_SETTING, ORIGINAL_PWD, "请输入原密码：")                                                 \
    X(SYS_SETTING, TITLE, "系统设置")                                                              \
    X(SYS_SETTING, PROMPT_CONFIRM_DEL_APP, "确定要删除选择的应用吗？")                             \
    X(SYS_SETTING, PROMPT_CONFIRM_DEL_APP_FROM_GROUP, "确定要将应用从该分组删除吗？")              \
    X(SYS_SETTING, PROMPT_CONFIRM_DEL_FILE, "确定要删除选择的文件吗？")                            \
    X(SYS_SETTING, PROMPT_CONFIRM_DEL_GROUP, "确定要删除分组吗？")                                 \
    X(SYS_SETTING, PROMPT_DEL_APP_FAILED, "删除分组下的应用失败！")                                \
    X(SYS_SETTING, PROMPT_DEL_GROUP_FAILED, "删除分组失败！")                                      \
    X(SYS_SETTING, PROMPT_ENTER_NEW_PWD, "请输入新密码！")                                         \
    X(SYS_SETTING, PROMPT_ENTER_ORIGINAL_PWD, "请输入原密码！")                                    \
    X(SYS_SETTING, PROMPT_IMPORT_APP_FAILED, "导入应用失败！")                                     \
    X(SYS_SETTING, PROMPT_IMPORT_FILE_FAILED, "导入文件失败！")                                    \
    X(SYS_SETTING, PROMPT_IMPORT_PATH_FAILED, "导入文件夹失败！")                                  \
    X(SYS_SETTING, PROMPT_MODIFY_PWD_FAILED, "密码修改失败！")                                     \
    X(SYS_SETTING, PROMPT_MODIFY_PWD_SUCCESSED, "密码修改成功！")                                  \
    X(SYS_SETTING, PROMPT_PWD_NOT_EQUAL, "新密码与确认密码不一致！")                               \
    X(SYS_SETTING, PROMPT_SETTING_THREAD_COUNT, "同时执行线程数量：")                              \
    X(SYS_SETTING, SELECT_APP_COUNT, "已选%d个")                                                   \
    X(SYS_SETTING, SELECT_FILE_COUNT, "已选%d个")                                                  \
    X(SYS_SETTING, SELECT_GROUP_APP_COUNT, "已选%d个")                                             \
    X(SYS_SETTING, PROMPT_IMPORT_REPLACE, "库中已有%s，要替换它吗？")                              \
    X(SYS_SETTING, PROMPT_IMPORT_NOT_ALL, "以下内容未导入：")                                      \
    X(SYS_SETTING, PROMPT_LIBRARY_MISMATCH, "应用库与其中的文件不一致：")                          \
    X(SYS_SETTING, REASON_NOT_AN_APK, "aapt无法读取该APK，或其中没有包名")                         \
    X(SYS_SETTING, REASON_NAME_QUOTE, "名称中含有双引号")                                          \
    X(SYS_SETTING, REASON_NAME_NOT_UTF8, "名称不是有效的UTF-8编码")                                \
    X(SYS_SETTING, REASON_STORED_NAME_TAKEN, "存储名%s已属于库中的%s")                             \
    X(SYS_SETTING, REASON_NOT_REPLACED, "未导入：库中保留原有的%s")                                \
    X(SYS_SETTING, REASON_WRITE_FAILED, "无法完整写入库中（磁盘已满？）")                          \
    X(SYS_SETTING, MISMATCH_ROW_WITHOUT_FILE, "条目缺少文件：%s")                                  \
    X(SYS_SETTING, MISMATCH_FILE_WITHOUT_ROW, "文件不属于任何条目：%s")                            \
    X(SYS_SETTING, MISMATCH_SHARED_FILE, "多个条目共用一个文件：%s")                               \
    X(SYS_SETTING, PROMPT_CONFIRM_DEL_GROUP_CONTENTS,                                              \
      "删除分组“%s”会同时从库中删除它的%d个应用和%d个文件。确定要删除吗？")                        \
    X(SYS_SETTING, THREAD_COUNT_RANGE, "（%d 到 %d）")                                             \
    X(SYS_SETTING, REASON_AAPT_MISSING, "未安装aapt，或在%s找不到它")                              \
    X(SYS_SETTING, REASON_DATABASE, "库数据库无法写入该条目：%s")                                  \
    X(SYS_SETTING, REASON_ICON_NOT_WRITTEN, "图标无法写入%s（目录已满或不可写）")                  \
    X(SYS_SETTING, REASON_ICON_UNREADABLE, "其图标%s不是可读的图片")                               \
    X(SYS_SETTING, REASON_ICON_TOO_LARGE, "图标%s大于%s：应用已导入，但没有图标")                  \
    X(SYS_SETTING, REASON_NAME_BLANK, "名称只有空白字符")                                          \
    X(SYS_SETTING, REASON_LINK_LEFT_OUT, "是链接：链接不会被跟随，未导入")                         \
    X(SYS_SETTING, REASON_SPECIAL_LEFT_OUT, "不是普通文件或文件夹（管道、套接字或设备），未导入")  \
    X(SYS_SETTING, REASON_UNREADABLE_LEFT_OUT, "无法读取（%s），未导入")                           \
    X(SYS_SETTING, REASON_STORED_MEANWHILE, "另一个程序刚刚存入了%s，库中保留它")                  \
    X(SYS_SETTING, REASON_LIBRARY_LOCK, "无法取得库的锁%s：%s")                                    \
    X(SYS_SETTING, REASON_SET_UNREADABLE, "7z无法把它当作zip容器读取")                             \
    X(SYS_SETTING, REASON_SET_UNSAFE_ENTRY, "其中的条目名会离开其文件夹，或出现了两次：%s")        \
    X(SYS_SETTING, REASON_SET_LINK_ENTRY, "其中有链接或特殊条目：%s")                              \
    X(SYS_SETTING, REASON_SET_TOO_LARGE, "解压后超过%s，或多于%s个条目")                           \
    X(SYS_SETTING, REASON_SET_NO_BASE, "其中没有基础APK")                                          \
    X(SYS_SETTING, REASON_SET_TWO_BASES, "其中有多个基础APK：%s")                                  \
    X(SYS_SETTING, REASON_SET_OTHER_PACKAGE, "其中有属于另一个应用或版本的条目：%s")               \
    X(SYS_SETTING, REASON_SET_DUPLICATE_SPLIT, "拆分%s出现了两次")                                 \
    X(SYS_SETTING, REASON_SET_NOT_AN_APK, "aapt无法读取其中的APK：%s")                             \
    X(SYS_SETTING, SET_SUMMARY, "%d个拆分，OBB %s")                                                \
    X(SYS_SETTING, REPAIR_FOLDER_WITHOUT_FILES,                                                    \
      "%s中没有库的任何文件（PATH_NAME已更改或磁盘未挂载？），未删除任何内容")                     \
    X(SYS_SETTING, BTN_DELETE_FROM_LIBRARY, "从本地库删除")                                        \
    X(SYSTEM, PROMPT_CREATE_PATH_TO_DEVICE, "创建目录到设备：[%s]")                                \
    X(SYSTEM, PROMPT_DELETE_FILE_FROM_DEVICE, "回收设备：[%s] 上的文件")                           \
    X(SYSTEM, PROMPT_DETECT_APK_EXISTS, "检查本地Apk文件是否存在：[%s]")                           \
    X(SYSTEM, PROMPT_DETECT_FILE_EXISTS, "检查本地文件是否存在：[%s]")                             \
    X(SYSTEM, PROMPT_INSTALL_APP_TO_DEVICE, "安装App：[%s] 到设备 [%s]")                           \
    X(SYSTEM, PROMPT_PUSH_FILE_TO_DEVICE, "推送文件：[%s] 到设备 [%s]")                            \
    X(SYSTEM, PROMPT_PUSH_PATH_TO_DEVICE, "推送目录：[%s] 到设备 [%s]")                            \
    X(SYSTEM, PROMPT_SHUTDOWN, "一键关机")                                                         \
    X(SYSTEM, PROMPT_SHUTDOWN_DEVICE, "关闭设备：[%s]")                                            \
    X(SYSTEM, PROMPT_UNINSTALL_APP_FROM_DEVICE, "App：[%s] 从设备 [%s]")                           \
    X(SYSTEM, TASK_REASON_NO_ANSWER, "adb 没有应答就结束了")                                       \
    X(SYSTEM, TASK_REASON_NO_SYNC_FOLDER, "同步目录未能创建：%s")                                  \
    X(SYSTEM, TASK_REASON_NOT_IN_LIBRARY, "本地库中没有：[%s]")                                    \
    X(SYSTEM, TASK_REASON_OUTSIDE_FILE_FOLDER, "不在本地文件目录中：[%s]")                         \
    X(SYSTEM, TASK_REASON_PUSH_COUNT, "adb 推送了 %s 个文件，目录中有 %s 个：%s")                  \
    X(SYSTEM, TASK_REASON_STOPPED, "已停止")                                                       \
    X(SYSTEM, TASK_REASON_TIMED_OUT, "adb 没有及时应答")                                           \
    X(SYSTEM, TASK_REASON_UNUSABLE_VALUE, "无法使用的序列号、路径或名称：[%s]")                    \
    X(SYSTEM, TASK_REASON_WAITING_FOR_DEVICE, "adb 一直在等待设备")                                \
    X(SYSTEM, TASK_RESULT_FAILED, "失败")                                                          \
    X(SYSTEM, TASK_RESULT_SUCCESSED, "成功")                                                       \
    X(SYSTEM, TASK_STATE_EXECUTE, "正在执行")                                                      \
    X(SYSTEM, TASK_STATE_FINISHED, "任务完成")                                                     \
    X(SYSTEM, TASK_STATE_WAITING, "等待中")                                                        \
    X(SYSTEM, TITLE, "Slatehub")                                                                   \
    X(SYSTEM, ADB_SERVER_OF_OTHER_ACCOUNT,                                                         \
      "端口 %s 上的 adb 服务属于账户 %s，本程序不使用它。"                      \
      "请用环境变量 ANDROID_ADB_SERVER_PORT 另选端口。")                                           \
    X(SYSTEM, TASK_REASON_INSTALL_NO_ANSWER, "包管理器在 %s 秒内没有应答")                         \
    X(SYSTEM, TASK_REASON_PUSH_NO_ANSWER, "推送在 %s 秒内没有完成")                                \
    X(SYSTEM, TASK_REASON_TOO_LARGE, "设备的应答过大")                                             \
    X(SYSTEM, TASK_REASON_LINKS_LEFT_OUT, "链接和特殊文件不会推送：[%s]")                          \
    X(SYSTEM, TASK_RESULT_STOPPED, "已停止")                                                       \
    X(SYSTEM, JOB_PROGRESS, "任务 %s：%s/%s")                                                      \
    X(SYSTEM, JOB_PROGRESS_BYTES, "%s / %s")                                                       \
    X(SYSTEM, JOB_PROGRESS_LEFT, "约剩 %s")                                                        \
    X(SYSTEM, JOB_PROGRESS_ESTIMATING, "正在估算剩余时间")                                         \
    X(SYSTEM, DURATION_SECONDS, "%s 秒")                                                           \
    X(SYSTEM, DURATION_MINUTES, "%s 分钟")                                                         \
    X(SYSTEM, DURATION_HOURS, "%s 小时 %s 分钟")                                                   \
    X(SYSTEM, SELECT_FOLDER, "请选择目录...")                                                      \
    X(SYSTEM, BTN_CANCEL, "取消")                                                                  \
    X(SYSTEM, TASK_REASON_SPLITS_NEED_ANDROID_5,                                                   \
      "Android %s 无法安装拆分APK（需要5.0或更高版本）")                                           \
    X(SYSTEM, TASK_REASON_NO_ABI_SPLIT, "该应用没有适合此设备ABI（%s）的拆分")                     \
    X(SYSTEM, TASK_REASON_SET_UNUSABLE, "无法安装拆分APK集：%s")                                   \
    X(SYSTEM, TASK_REASON_TRAITS_UNREAD, "无法读取设备的ABI和屏幕密度：%s")                        \
    X(SYSTEM, CART_CONNECTING, "正在连接推车电脑 %s……")                                            \
    X(SYSTEM, CART_UNKNOWN_HOST_KEY,                                                               \
      "推车电脑 %s 的主机密钥未知（请先用 ssh 连接一次并核对指纹）：%s")                           \
    X(SYSTEM, CART_CHANGED_HOST_KEY, "推车电脑 %s 的主机密钥已改变，已拒绝连接：%s")               \
    X(SYSTEM, CART_KEY_REFUSED, "推车电脑 %s 不接受本账户的 SSH 密钥：%s")                         \
    X(SYSTEM, CART_UNREACHABLE, "无法连接推车电脑 %s：%s")                                         \
    X(SYSTEM, CART_NO_ADB_SERVER, "推车电脑 %s 的端口 %s 上没有 adb 服务：%s")                     \
    X(SYSTEM, CART_SSH_ENDED, "与推车电脑 %s 的 SSH 连接已结束：%s")                               \
    X(SYSTEM, CART_ADB_VERSION, "推车的 adb 使用版本 %s，本机的 adb 使用版本 %s")                  \
    X(SYSTEM, CART_NOT_CONNECTED, "推车电脑 %s 未连接")                                            \
    X(SYSTEM, CART_LOST, "与推车电脑 %s 的连接已断开：%s")                                         \
    X(SYSTEM, CART_NO_CLIENT_VERSION, "未使用推车电脑 %s：本机的 adb（%s）没有给出版本")           \
    X(SYSTEM, CART_BAND, "推车 %s：%s · %s 台平板")                                                \
    X(SYSTEM, CART_READY, "就绪")                                                                  \
    X(TASK_VIEW, BTN_DEL_FINISHED_TASK, "删除已完成任务")                                          \
    X(TASK_VIEW, COL_TASK_FILE, "任务文件")                                                        \
    X(TASK_VIEW, COL_TASK_NAME, "任务名称")                                                        \
    X(TASK_VIEW, COL_TASK_RESULT, "结果")                                                          \
    X(TASK_VIEW, COL_TASK_SERIAL, "序列号")                                                        \
    X(TASK_VIEW, COL_TASK_STATE, "任务状态")                                                       \
    X(TASK_VIEW, PROMPT_CONFIRM_DEL_TASK, "确定要删除已完成的任务吗？")                            \
    X(TASK_VIEW, TITLE, "查看任务")                                                                \
    X(TASK_VIEW, COL_TASK_REASON, "失败原因")                                                      \
    X(TASK_VIEW, BTN_STOP_JOB, "停止任务")                                                         \
    X(TASK_VIEW, HINT_STOP_JOB, "停止所选行的任务；未选行时停止正在运行的最新任务")                \
    X(TASK_VIEW, COL_TASK_CART, "推车")                                                            \
    X(UNINSTALL_APP, BTN_UNINSTALL_APP, "卸载应用")                                                \
    X(UNINSTALL_APP, COL_APP_GROUP, "所属分组")                                                    \
    X(UNINSTALL_APP, COL_APP_NAME, "应用名称")                                                     \
    X(UNINSTALL_APP, COL_APP_VER, "版本")                                                          \
    X(UNINSTALL_APP, COL_PACKAGE_NAME, "包名")                                                     \
    X(UNINSTALL_APP, GROUP_APP_TITLE, "所有应用")                                                  \
    X(UNINSTALL_APP, MENU_ALL_APP, "所有应用")                                                     \
    X(UNINSTALL_APP, MENU_APP_GROUP, "应用分组")                                                   \
    X(UNINSTALL_APP, PROMPT_PLEASE_SEL_UNINSTALL_APP, "请选择要卸载的应用！")                      \
    X(UNINSTALL_APP, SELECT_GROUP_APP_COUNT, "已选%d个")                                           \
    X(UNINSTALL_APP, PROMPT_CONFIRM_UNINSTALL, "将 %s 个应用从 %s 台平板上卸载吗？")               \
    X(UNINSTALL_APP, TITLE, "卸载应用")
// NOLINTEND
